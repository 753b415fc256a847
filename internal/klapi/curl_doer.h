// The production HttpRequestDoer: libcurl behind the multi interface, so a
// cancelled context ends a transfer at once instead of at curl's next
// progress tick.
#pragma once

#include <cstddef>
#include <memory>

#include "base/context.h"
#include "internal/klapi/http.h"

namespace klapi {

struct CurlDoerOptions {
  // Overall limit for one Do, redirects and the reading of the body included;
  // zero means none (the context alone bounds the call).
  base::Duration timeout{0};
  // The answer body is kept up to this many bytes; the transfer then ends and
  // Do reports success with what was kept.
  std::size_t max_body_bytes = 8 << 20;
  // Same-origin redirects followed per Do; the next one is an error.
  int max_redirects = 10;
};

// Safe for concurrent use: every Do runs its own transfer; idle multi handles
// (and with them their open connections) are pooled between calls.
//
// Do returns an error when no final answer arrived; a failure after the
// answer's headers is reported in HttpResponse::body_error. When the context
// ends first, the error is the context's own. TLS peers are always verified;
// only http and https URLs are accepted; a redirect is followed only within
// the same scheme, host and port, and any other 3xx answer is an error.
std::shared_ptr<HttpRequestDoer> NewCurlDoer(CurlDoerOptions options = {});

}  // namespace klapi
