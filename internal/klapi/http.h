// The HTTP seam between the raw API client and whatever sends requests: the
// libcurl sender in production, scripted fakes in tests.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace klapi {

// Header fields with case-insensitive names; a name may repeat.
class HttpHeaders {
 public:
  // Appends a value (keeps earlier ones).
  void Add(std::string name, std::string value);
  // Replaces every value of the name with one.
  void Set(std::string name, std::string value);
  void Del(std::string_view name);
  // The first value, or "" when absent.
  std::string Get(std::string_view name) const;
  bool Has(std::string_view name) const;
  std::vector<std::string> Values(std::string_view name) const;
  const std::vector<std::pair<std::string, std::string>>& All() const { return fields_; }
  bool empty() const { return fields_.empty(); }

 private:
  std::vector<std::pair<std::string, std::string>> fields_;
};

struct HttpRequest {
  std::string method;  // "GET", "POST", ...
  std::string url;     // absolute
  HttpHeaders headers;
  std::optional<std::string> body;  // absent: no body at all (and no Content-Type)
};

struct HttpResponse {
  int status = 0;
  HttpHeaders headers;
  std::string body;        // at most the sender's limit (8 MiB), cut silently
  base::Error body_error;  // the transfer failed after the headers arrived
  std::string url;         // of the request this answers, when the sender records it
};

// Sends one request. An error means no answer arrived (nothing to read); a
// failure while reading the body is reported in HttpResponse::body_error.
// When the context ends first, the error is the context's own error.
class HttpRequestDoer {
 public:
  virtual ~HttpRequestDoer() = default;
  virtual base::Error Do(const base::Context& ctx, const HttpRequest& req, HttpResponse* resp) = 0;
};

// Edits every request before it is sent (authorization, project header, ...).
using RequestEditorFn = std::function<base::Error(const base::Context&, HttpRequest&)>;

}  // namespace klapi
