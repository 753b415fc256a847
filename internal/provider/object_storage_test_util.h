// A scripted object storage platform for the resource tests: answers are
// queued per "METHOD /path" (below /v1); the last answer of a route repeats,
// a route without answers is a test fault (500 "unscripted"). GET /project
// answers an object storage project unless scripted otherwise.
#pragma once

#include <deque>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "internal/provider/provider_testing.h"

namespace provider::testing {

class ScriptedStorage {
 public:
  explicit ScriptedStorage(ProviderHarness& h) {
    on("GET /project", Reply::Status(200, data(R"({"id":7,"name":"s3","product":"s3","status":"Active"})")));
    h.doer->SetHandler([this](const klapi::HttpRequest& req) { return answer(req); });
  }

  // Queues an answer for a route, e.g. on("POST /object-storage/buckets", ...).
  ScriptedStorage& on(const std::string& route, Reply r) {
    std::lock_guard<std::mutex> l(mu_);
    routes_[route].push_back(std::move(r));
    return *this;
  }
  // Drops what is queued for a route.
  void clear(const std::string& route) {
    std::lock_guard<std::mutex> l(mu_);
    routes_.erase(route);
  }
  // How many requests reached a route.
  int count(const std::string& route) const {
    std::lock_guard<std::mutex> l(mu_);
    auto it = seen_.find(route);
    return it == seen_.end() ? 0 : it->second;
  }
  std::vector<std::string> log() const {
    std::lock_guard<std::mutex> l(mu_);
    return log_;
  }

 private:
  static std::string routeOf(const klapi::HttpRequest& req) {
    std::string path = req.url;
    const auto v1 = path.find("/v1/");
    if (v1 != std::string::npos) path = path.substr(v1 + 3);
    const auto q = path.find('?');
    if (q != std::string::npos) path.resize(q);
    return req.method + " " + path;
  }

  Reply answer(const klapi::HttpRequest& req) {
    const std::string route = routeOf(req);
    std::lock_guard<std::mutex> l(mu_);
    seen_[route]++;
    log_.push_back(route);
    auto it = routes_.find(route);
    if (it == routes_.end() || it->second.empty())
      return Reply::Problem(500, "unscripted", "\"detail\":\"" + route + "\"");
    Reply r = it->second.front();
    if (it->second.size() > 1) it->second.pop_front();
    return r;
  }

  mutable std::mutex mu_;
  std::map<std::string, std::deque<Reply>> routes_;
  std::map<std::string, int> seen_;
  std::vector<std::string> log_;
};

}  // namespace provider::testing
