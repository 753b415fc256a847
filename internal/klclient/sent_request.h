// The HTTP sender the client installs around the real one: it bounds every
// exchange by the client's 60 s time-out and lets the call loop learn the URL
// of the request that was actually sent (for the error hints).
#pragma once

#include <memory>
#include <string>

#include "internal/klapi/http.h"

namespace klclient {

// The path of a URL with percent-escapes decoded; false when it does not parse.
bool urlPath(const std::string& url, std::string* out);

class SendingDoer final : public klapi::HttpRequestDoer {
 public:
  explicit SendingDoer(std::shared_ptr<klapi::HttpRequestDoer> inner) : inner_(std::move(inner)) {}
  base::Error Do(const base::Context& ctx, const klapi::HttpRequest& req, klapi::HttpResponse* resp) override;

 private:
  std::shared_ptr<klapi::HttpRequestDoer> inner_;
};

// While alive, the URL of every request sent on this thread lands in `*slot`.
// Sends are synchronous on the calling thread, so no call sees another's URL;
// nested calls (the product lookup inside a hint) restore the outer slot.
class SentURLCapture {
 public:
  explicit SentURLCapture(std::string* slot);
  ~SentURLCapture();
  SentURLCapture(const SentURLCapture&) = delete;
  SentURLCapture& operator=(const SentURLCapture&) = delete;

 private:
  std::string* previous_;
};

}  // namespace klclient
