// A client wired to the scripted fake sender, a fake clock and a chosen
// random source, for the tests of the client and of its users.
#pragma once

#include <atomic>
#include <memory>

#include "base/testing.h"
#include "internal/klclient/client.h"
#include "internal/klclient/testing/fake_doer.h"

namespace klclient::testing {

// Every Fill gives fresh bytes (a counter), so keys differ between calls;
// the jitter it yields is arbitrary, so tests that time pauses use zeros.
class CountingRandom final : public base::Random {
 public:
  base::Error Fill(std::span<uint8_t> out) const override {
    uint64_t n = ++counter_;
    for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<uint8_t>(n >> (8 * (i % 8)));
    return base::Error();
  }

 private:
  mutable std::atomic<uint64_t> counter_{0};
};

struct ClientRig {
  std::shared_ptr<FakeDoer> doer = std::make_shared<FakeDoer>();
  std::shared_ptr<base::testing::FakeClock> clock = std::make_shared<base::testing::FakeClock>();
  std::shared_ptr<Client> client;

  explicit ClientRig(std::shared_ptr<const base::Random> random = std::make_shared<base::testing::FixedRandom>(),
                     int64_t project = 0, std::string baseURL = "https://api.test/v1") {
    client = New(baseURL, "kvt_secret", "terraform-provider-kalvora/0.11.0",
                 {WithProject(project), WithHTTPDoer(doer), WithClock(clock), WithRandom(std::move(random))})
                 .value_or(nullptr);
  }
};

}  // namespace klclient::testing
