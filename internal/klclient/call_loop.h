// The call loop: every call of the client to the platform, read or write, is
// admitted by the rate limiter, sent, its answer read, and then returned as a
// success, resent after a pause, or returned as the final error. A write
// carries one idempotency key on every resend, so the platform performs it at
// most once however often it is sent.
//
// The loop knows nothing of operations or paths: a typed operation hands it
// a send function that calls one raw operation (or rawCall) once.
#pragma once

#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/random.h"
#include "internal/klapi/client.h"
#include "internal/klapi/http.h"
#include "internal/klclient/limiter.h"
#include "internal/klclient/problem.h"

namespace klclient {

// The largest answer body read; longer ones are cut silently.
inline constexpr size_t kMaxBody = 8 << 20;

// Sends one request once (an error while building it counts as a send error).
using SendFn = std::function<base::Error(const base::Context&, klapi::HttpResponse*)>;
// The same, with the call's idempotency key (absent: send without the header).
using KeyedSendFn =
    std::function<base::Error(const base::Context&, const std::optional<std::string>& key, klapi::HttpResponse*)>;

// The outcome of one call. A final API error keeps status, body and headers;
// any other failure has status 0 and nothing else.
struct CallResult {
  int status = 0;
  std::string body;
  klapi::HttpHeaders headers;
  base::Error err;
  // The idempotency key every send of a write carried, failures included;
  // empty for reads and for writes no key could be drawn for.
  std::string key;
};

class CallLoop {
 public:
  // Adds hints to the final API error of a call; `url` is the URL of the
  // request the error answered (empty when the sender did not record it).
  using ExplainFn = std::function<void(const base::Context& ctx, const std::string& url, APIError& err)>;

  // `baseURL` is named in the failure texts. The clock times the pauses, the
  // random source gives the keys and every jitter; `explain` may be empty.
  CallLoop(std::string baseURL, std::shared_ptr<const base::Clock> clock, std::shared_ptr<const base::Random> random,
           ExplainFn explain = nullptr, int maxRetries = 4);
  CallLoop(const CallLoop&) = delete;
  CallLoop& operator=(const CallLoop&) = delete;

  // A read: resent on transient answers (503, 429, busy conflicts) and on
  // transport or read failures, at most maxRetries times.
  CallResult Read(const base::Context& ctx, const SendFn& send);
  // A write: resent only on busy answers and transport or read failures,
  // all with one idempotency key; a conflict saying that key is still being
  // processed is resent for 120 s whatever the count. When no key can be
  // drawn the write goes out without one and is never resent after a
  // transport or read failure.
  CallResult Write(const base::Context& ctx, const KeyedSendFn& send);

 private:
  CallResult run(const base::Context& ctx, CallKind kind, const SendFn& send);
  Duration backoff(int attempt) const;
  Duration jitter(Duration n) const;
  // The pause before the next send; nothing when the call is not resent.
  std::optional<Duration> retryAfter(CallKind kind, const APIError& err, int attempt,
                                     std::optional<base::SteadyTime>* inflightDeadline) const;
  // "tf-" + 32 lowercase hex digits; empty when the random source fails.
  std::string newKey() const;

  const std::string baseURL_;
  const int maxRetries_;
  const std::shared_ptr<const base::Clock> clock_;
  const std::shared_ptr<const base::Random> random_;
  const ExplainFn explain_;
  limiter limit_;
};

// One request built by hand below the raw client's base URL (the account-level
// calls): the query names in sorted order, each value as name=value;
// Content-Type only with a body; the key in Idempotency-Key; then the raw
// client's editors and its sender. It is the send step of such a call.
base::Error rawCall(const base::Context& ctx, const klapi::Client& api, std::string_view method,
                    const std::string& path, const std::map<std::string, std::vector<std::string>>* query,
                    const std::optional<std::string>& body, const std::optional<std::string>& key,
                    klapi::HttpResponse* resp);

}  // namespace klclient
