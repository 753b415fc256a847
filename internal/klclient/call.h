// The shapes shared by the call loop and the typed operations: what one send
// gives back and what one call gives back.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/klapi/http.h"

namespace klclient {

// Query parameters in the order they are written.
using Query = std::vector<std::pair<std::string, std::string>>;

// Sends one request (an error while building it counts as a send error).
using SendFn = std::function<base::Error(const base::Context&, klapi::HttpResponse*)>;
// The same, with the call's idempotency key (absent: send without the header).
using KeyedSendFn =
    std::function<base::Error(const base::Context&, const std::optional<std::string>& key, klapi::HttpResponse*)>;

// The outcome of one call of the loop. A final API error keeps status, body
// and headers; any other failure has status 0 and nothing else.
struct CallResult {
  int status = 0;
  std::string body;
  klapi::HttpHeaders headers;
  base::Error err;
};

}  // namespace klclient
