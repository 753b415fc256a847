// The headers the client stamps on every request it sends, through the one
// request editor of its raw client: authorization, accept, user agent and
// the project.
#pragma once

#include <cstdint>
#include <string>

#include "internal/klapi/http.h"

namespace klclient {

// The path of a URL with percent-escapes decoded; false when it does not parse.
bool urlPath(const std::string& url, std::string* out);

// The account-level paths (/projects and below), which name no project.
bool isAccountPath(const std::string& relativePath);

struct RequestStamp {
  std::string token;
  std::string userAgent;  // empty: the sender's default stays
  int64_t project = 0;    // 0: no project header
  std::string basePath;   // path of the base URL less one trailing "/"

  // The path of a request URL less basePath; empty when it does not parse.
  std::string relativePath(const std::string& url) const;
  // Sets each header, replacing any value the request has; Kalvora-Project
  // only with a project and outside the account-level paths.
  void Apply(klapi::HttpRequest& req) const;
};

}  // namespace klclient
