// An in-memory HttpRequestDoer for tests: it records every request and
// answers from a script (status, headers and body; a send error; a body-read
// error; or a hang until the context ends). Safe for concurrent use.
#pragma once

#include <deque>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "internal/klapi/http.h"

namespace klclient::testing {

struct Reply {
  int status = 200;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;
  base::Error send_error;  // Do fails with it (no answer)
  base::Error body_error;  // the answer arrives but its body read fails
  bool hang = false;       // Do blocks until the context ends

  static Reply Status(int status, std::string body = "") {
    Reply r;
    r.status = status;
    r.body = std::move(body);
    return r;
  }
  // A problem body with the given code (and optional extra members).
  static Reply Problem(int status, const std::string& code, const std::string& extra = "") {
    Reply r = Status(status, "{\"code\":\"" + code + "\",\"title\":\"t\"" + (extra.empty() ? "" : "," + extra) + "}");
    r.headers.push_back({"Content-Type", "application/problem+json"});
    return r;
  }
  static Reply SendError(std::string text) {
    Reply r;
    r.send_error = base::Error::New(std::move(text));
    return r;
  }
  static Reply BodyError(int status, std::string text) {
    Reply r = Status(status);
    r.body_error = base::Error::New(std::move(text));
    return r;
  }
  static Reply Hang() {
    Reply r;
    r.hang = true;
    return r;
  }
  Reply& Header(std::string name, std::string value) {
    headers.emplace_back(std::move(name), std::move(value));
    return *this;
  }
};

class FakeDoer final : public klapi::HttpRequestDoer {
 public:
  // Queues answers, given out in order; when the queue is empty the handler
  // answers (by default 200 with no body).
  void Push(Reply r) {
    std::lock_guard<std::mutex> l(mu_);
    queue_.push_back(std::move(r));
  }
  void PushN(int n, const Reply& r) {
    for (int i = 0; i < n; i++) Push(r);
  }
  void SetHandler(std::function<Reply(const klapi::HttpRequest&)> h) {
    std::lock_guard<std::mutex> l(mu_);
    handler_ = std::move(h);
  }
  std::vector<klapi::HttpRequest> Requests() const {
    std::lock_guard<std::mutex> l(mu_);
    return requests_;
  }
  size_t Count() const {
    std::lock_guard<std::mutex> l(mu_);
    return requests_.size();
  }
  klapi::HttpRequest Last() const {
    std::lock_guard<std::mutex> l(mu_);
    return requests_.empty() ? klapi::HttpRequest{} : requests_.back();
  }

  base::Error Do(const base::Context& ctx, const klapi::HttpRequest& req, klapi::HttpResponse* resp) override {
    Reply r;
    std::function<Reply(const klapi::HttpRequest&)> handler;
    {
      std::lock_guard<std::mutex> l(mu_);
      requests_.push_back(req);
      if (!queue_.empty()) {
        r = std::move(queue_.front());
        queue_.pop_front();
      } else {
        handler = handler_;
      }
    }
    if (handler) r = handler(req);  // outside the lock: handlers may block
    if (r.hang) {
      ctx.Wait();
      return ctx.Err();
    }
    if (!r.send_error.ok()) return r.send_error;
    resp->status = r.status;
    for (auto& [k, v] : r.headers) resp->headers.Add(k, v);
    resp->body = r.body;
    resp->body_error = r.body_error;
    return base::Error();
  }

 private:
  mutable std::mutex mu_;
  std::deque<Reply> queue_;
  std::function<Reply(const klapi::HttpRequest&)> handler_;
  std::vector<klapi::HttpRequest> requests_;
};

}  // namespace klclient::testing
