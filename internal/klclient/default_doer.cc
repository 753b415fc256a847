#include "internal/klapi/curl_doer.h"
#include "internal/klclient/call_loop.h"
#include "internal/klclient/client.h"

namespace klclient {

// libcurl, answers cut at the call loop's limit. The client's 60 s bound
// comes from the context that SendingDoer puts around every exchange.
std::shared_ptr<klapi::HttpRequestDoer> defaultHTTPDoer() {
  klapi::CurlDoerOptions options;
  options.max_body_bytes = kMaxBody;
  return klapi::NewCurlDoer(options);
}

}  // namespace klclient
