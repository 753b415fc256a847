// The answer headers the call loop reads: Retry-After (seconds or an HTTP
// date) and RateLimit-Remaining / RateLimit-Reset. Any value must give a
// wait that is never negative and, for the rate-limit closing, never longer
// than the window plus one second, whatever the clock says.
//
// Input: 8 bytes of wall-clock seconds, then "Retry-After\nRemaining\nReset".
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "base/testing.h"
#include "fuzz/leak_check.h"
#include "internal/klapi/http.h"
#include "internal/klclient/limiter.h"
#include "internal/klclient/problem.h"

namespace {

using namespace std::chrono_literals;

std::string_view NextLine(std::string_view* rest) {
  size_t nl = rest->find('\n');
  std::string_view line = rest->substr(0, nl);
  rest->remove_prefix(nl == std::string_view::npos ? rest->size() : nl + 1);
  return line;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 8) return 0;
  int64_t raw_secs = 0;
  std::memcpy(&raw_secs, data, 8);
  // Wall clocks from year 1970 to 2200 (the system clock ends in 2262).
  int64_t secs = static_cast<int64_t>(static_cast<uint64_t>(raw_secs) % 7258118400ULL);
  base::WallTime now = std::chrono::system_clock::from_time_t(0) + std::chrono::seconds(secs);
  std::string_view rest(reinterpret_cast<const char*>(data) + 8, size - 8);
  std::string_view retry_after = NextLine(&rest);
  std::string_view remaining = NextLine(&rest);
  std::string_view reset = rest;

  base::Duration wait = klclient::parseRetryAfter(retry_after, now);
  if (wait.count() < 0) fuzzcheck::Fail("a negative Retry-After wait");

  klapi::HttpHeaders headers;
  headers.Add("Retry-After", std::string(retry_after));
  headers.Add("RateLimit-Remaining", std::string(remaining));
  headers.Add("RateLimit-Reset", std::string(reset));
  auto err = klclient::parseAPIError(429, "", headers, now);
  if (!err || err->RetryAfter != wait) fuzzcheck::Fail("the API error dates Retry-After otherwise");

  auto clock = std::make_shared<base::testing::FakeClock>();
  klclient::limiter limit(clock, std::make_shared<base::testing::FixedRandom>());
  limit.window = 60s;
  for (auto kind : {klclient::kindRead, klclient::kindWrite}) {
    limit.observe(kind, &headers, clock->Now(), now);
    const klclient::Admission admission = limit.reserve(kind);
    if (admission.wait.count() < 0) fuzzcheck::Fail("a negative rate-limit wait");
    if (!admission.granted && admission.wait > 61s + 50ms) fuzzcheck::Fail("a rate-limit closing beyond the window");
  }
  return 0;
}
