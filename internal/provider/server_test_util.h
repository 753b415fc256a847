// A small scripted platform for the server tests: answers are chosen by
// method and path, every request is recorded.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <string>

#include "base/testing.h"
#include "internal/klclient/client.h"
#include "internal/klclient/testing/fake_doer.h"

namespace provider::testing {

using klclient::testing::Reply;

// Routes requests to handlers keyed "METHOD /path" (the path below /v1,
// query removed); a route can answer differently on each call.
class Routes {
 public:
  using Handler = std::function<Reply(const klapi::HttpRequest&)>;
  void On(const std::string& key, Handler h) { routes_[key] = std::move(h); }
  void On(const std::string& key, Reply r) {
    routes_[key] = [r](const klapi::HttpRequest&) { return r; };
  }
  Reply Answer(const klapi::HttpRequest& req) const {
    std::string path = req.url;
    const auto v1 = path.find("/v1/");
    if (v1 != std::string::npos) path = path.substr(v1 + 3);
    const auto q = path.find('?');
    if (q != std::string::npos) path = path.substr(0, q);
    const auto it = routes_.find(req.method + " " + path);
    if (it == routes_.end()) return Reply::Problem(418, "unrouted_" + req.method + path);
    return it->second(req);
  }
  void Install(klclient::testing::FakeDoer& doer) {
    doer.SetHandler([this](const klapi::HttpRequest& r) { return Answer(r); });
  }

 private:
  std::map<std::string, Handler> routes_;
};

inline std::shared_ptr<klclient::Client> testClient(std::shared_ptr<klclient::testing::FakeDoer> doer) {
  auto client = klclient::New(
      "http://fake.invalid/v1", "kvt_test", "test",
      {klclient::WithHTTPDoer(std::move(doer)), klclient::WithClock(std::make_shared<base::testing::FakeClock>()),
       klclient::WithRandom(std::make_shared<base::testing::FixedRandom>())});
  return std::move(client).value_or(nullptr);
}

inline std::string dataOf(const std::string& json) { return "{\"data\":" + json + "}"; }

}  // namespace provider::testing
