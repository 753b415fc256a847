/*
 * Runs every platform call through one loop. Each attempt waits for the limiter, sends once, cuts
 * the body to kMaxBody and lets the limiter observe the answer, then returns it, pauses and
 * resends, or returns the final error. Send and body-read failures back off exponentially up to
 * the attempt cap, while error answers are parsed and retryAfter picks the pause or ends the call.
 * Write draws one key before the loop, and every send of that call carries it; without a key the
 * call runs as an unkeyed write, never resent after a send or read failure. A per-call deadline,
 * started at the first in-flight conflict, lets those conflicts outlast the attempt cap.
 */
#include "internal/klclient/call_loop.h"

#include <algorithm>
#include <array>

#include "base/log.h"
#include "internal/klclient/wait.h"

namespace klclient {
namespace {

using namespace std::chrono_literals;

// Backoff doubles from 2 s per attempt, with the exponent capped at 5 and the result capped at 30
// s: attempts 0 to 3 give 2, 4, 8 and 16 s, and attempt 4 gives 32 s, cut to 30 s.
constexpr Duration kBackoffBase = 2s;
constexpr Duration kBackoffCap = 30s;
constexpr int kBackoffMaxExponent = 5;
// Counted from the first in-flight conflict of a call; the pauses for such conflicts are held
// between 1 and 5 s.
constexpr Duration kInflightWindow = 120s;
constexpr Duration kInflightMinPause = 1s;
constexpr Duration kInflightMaxPause = 5s;

// Treats the count as nanoseconds and rounds halves away from zero: 1.5 s gives 2, 1.4 s gives 1,
// -1.5 s gives -2. Used only for the logged wait.
int64_t RoundedSeconds(Duration d) {
  int64_t n = d.count();
  int64_t q = n / 1000000000, r = n % 1000000000;
  if (r >= 500000000) q++;
  if (r <= -500000000) q--;
  return q;
}

// A call that ended without an answer to hand back.
CallResult Failed(base::Error err) {
  CallResult r;
  r.err = std::move(err);
  return r;
}

// A call that ended with the answer: a success, or the final API error.
CallResult Answered(klapi::HttpResponse&& resp, base::Error err) {
  CallResult r;
  r.status = resp.status;
  r.body = std::move(resp.body);
  r.headers = std::move(resp.headers);
  r.err = std::move(err);
  return r;
}

}  // namespace

CallLoop::CallLoop(std::string baseURL, std::shared_ptr<const base::Clock> clock,
                   std::shared_ptr<const base::Random> random, ExplainFn explain, int maxRetries)
    : baseURL_(std::move(baseURL)),
      maxRetries_(maxRetries),
      clock_(std::move(clock)),
      random_(std::move(random)),
      explain_(std::move(explain)),
      limit_(clock_, random_) {}

Duration CallLoop::jitter(Duration n) const { return wait::Jitter(*random_, n); }

Duration CallLoop::backoff(int attempt) const {
  // A negative attempt counts as 0.
  int exp = attempt < kBackoffMaxExponent ? (attempt < 0 ? 0 : attempt) : kBackoffMaxExponent;
  Duration d = kBackoffBase * (int64_t{1} << exp);
  if (d > kBackoffCap) d = kBackoffCap;
  // Jitter for a quarter of the capped pause is added, so the 30 s cap bounds only the base.
  return d + jitter(d / 4);
}

std::string CallLoop::newKey() const {
  std::array<uint8_t, 16> b{};
  // A failed draw gives the empty key, which Write takes to mean sending without a key.
  if (!random_->Fill(b).ok()) return "";
  static const char* kHex = "0123456789abcdef";
  std::string key = "tf-";
  for (uint8_t x : b) {
    // Each of the 16 bytes gives two hex digits, so a key is "tf-" plus 32 digits, 35 characters
    // in all.
    key.push_back(kHex[x >> 4]);
    key.push_back(kHex[x & 15]);
  }
  return key;
}

std::optional<Duration> CallLoop::retryAfter(CallKind kind, const APIError& e, int attempt,
                                             std::optional<base::SteadyTime>* inflightDeadline) const {
  // A positive Retry-After from the answer takes precedence, plus jitter on a quarter of it, added
  // without overflow; otherwise the pause is this attempt's backoff.
  Duration delay =
      e.RetryAfter.count() > 0 ? base::SaturatingAdd(e.RetryAfter, jitter(e.RetryAfter / 4)) : backoff(attempt);
  // In-flight conflicts are judged before the attempt cap, so they are resent whatever the attempt
  // count until the deadline passes.
  if (isInflight(e)) {
    auto now = clock_->Now();
    if (!inflightDeadline->has_value()) *inflightDeadline = now + kInflightWindow;
    if (now > **inflightDeadline) return std::nullopt;
    // Example: a backoff of 8 s becomes 5 s, and a Retry-After of 30 s also becomes 5 s.
    return std::clamp(delay, kInflightMinPause, kInflightMaxPause);
  }
  if (attempt < maxRetries_) {
    // Reads resend transient answers, while both write kinds resend only busy ones. An unkeyed
    // write can still be resent here, because lastTry governs only send and read failures.
    if ((kind == kindRead && isTransient(e)) || (kind != kindRead && isBusy(e))) return delay;
  }
  return std::nullopt;
}

CallResult CallLoop::run(const base::Context& ctx, CallKind kind, const SendFn& send) {
  std::optional<base::SteadyTime> inflightDeadline;
  for (int attempt = 0;; attempt++) {
    // The limiter is asked before every send, resends included; its error ends the call with
    // status 0.
    if (auto err = limit_.acquire(ctx, kind); !err.ok()) return Failed(err);

    klapi::HttpResponse resp;
    base::Error sendErr = send(ctx, &resp);
    // With the default cap of 4, attempts 0 through 4 give at most five sends.
    const bool lastTry = kind == kindWriteUnkeyed || attempt >= maxRetries_;
    if (!sendErr.ok()) {
      // The context's own error is returned unwrapped, so cancellation and deadline compare equal
      // to their base values instead of showing as a send failure.
      if (auto cerr = ctx.Err(); !cerr.ok()) return Failed(cerr);
      if (lastTry) return Failed(base::Error::Wrap("the request to " + baseURL_ + " failed: %w", sendErr));
      // The pause honours the context, so a cancelled sleep ends the call.
      if (auto err = clock_->Sleep(ctx, backoff(attempt)); !err.ok()) return Failed(err);
      continue;
    }

    // The sender reads at most the limit; cut here too for senders that don't.
    if (resp.body.size() > kMaxBody) resp.body.resize(kMaxBody);
    // The limiter sees every answer, also a failed read and an error answer
    // that is resent, before the status is judged.
    limit_.observe(kind, &resp.headers, clock_->Now(), clock_->Wall());

    if (!resp.body_error.ok()) {
      if (lastTry) {
        return Failed(base::Error::Wrap("could not read the full response from " + baseURL_ + ": %w", resp.body_error));
      }
      if (auto err = clock_->Sleep(ctx, backoff(attempt)); !err.ok()) return Failed(err);
      continue;
    }

    // Every status below 400 counts as success, 3xx included.
    if (resp.status < 400) return Answered(std::move(resp), base::Error());

    auto apiErr = parseAPIError(resp.status, resp.body, resp.headers, clock_->Wall());
    const std::optional<Duration> delay = retryAfter(kind, *apiErr, attempt, &inflightDeadline);
    if (!delay) {
      // The hint step runs only here, once per call, and may change the error before it is wrapped
      // into the result.
      if (explain_) explain_(ctx, resp.url, *apiErr);
      return Answered(std::move(resp), base::Error::FromDetail(apiErr));
    }
    // The pause is logged in rounded seconds, with the API error's code and request ID.
    base::LogInfo("the public API asked to retry later, waiting", {{"status", resp.status},
                                                                   {"code", apiErr->Code},
                                                                   {"request_id", apiErr->RequestID},
                                                                   {"wait_seconds", RoundedSeconds(*delay)}});
    if (auto err = clock_->Sleep(ctx, *delay); !err.ok()) return Failed(err);
  }
}

CallResult CallLoop::Read(const base::Context& ctx, const SendFn& send) { return run(ctx, kindRead, send); }

CallResult CallLoop::Write(const base::Context& ctx, const KeyedSendFn& send) {
  // The key is drawn once per call, and the captured copy makes every resend carry it.
  const std::string key = newKey();
  CallResult r;
  if (key.empty()) {
    r = run(ctx, kindWriteUnkeyed,
            [&](const base::Context& c, klapi::HttpResponse* resp) { return send(c, std::nullopt, resp); });
  } else {
    const std::optional<std::string> k = key;
    r = run(ctx, kindWrite, [&](const base::Context& c, klapi::HttpResponse* resp) { return send(c, k, resp); });
  }
  // The key is set on every result, failures included, so the caller can name it.
  r.key = key;
  return r;
}

base::Error rawCall(const base::Context& ctx, const klapi::Client& api, std::string_view method,
                    const std::string& path, const std::map<std::string, std::vector<std::string>>* query,
                    const std::optional<std::string>& body, const std::optional<std::string>& key,
                    klapi::HttpResponse* resp) {
  klapi::HttpRequest req;
  req.method = std::string(method);
  // Dropping the server's trailing slash before appending a path that begins with "/" joins the
  // two with one slash.
  req.url = api.Server.substr(0, api.Server.size() - 1) + path;  // Server always ends in "/"
  if (query != nullptr) {
    std::string q;
    // Each value of a name gives its own pair. For example, a={"x:y"} and label={"web tier"}
    // become "a=x%3Ay&label=web+tier".
    for (const auto& [name, values] : *query) {  // std::map: names sorted
      for (const auto& value : values) {
        if (!q.empty()) q.push_back('&');
        q += klapi::EscapeQueryComponent(name) + "=" + klapi::EscapeQueryComponent(value);
      }
    }
    // An empty map, or names with no values, adds no "?".
    if (!q.empty()) req.url += "?" + q;
  }
  if (body) {
    req.body = *body;
    req.headers.Set("Content-Type", "application/json");
  }
  if (key) req.headers.Set("Idempotency-Key", *key);
  // The editors run after the method, URL, body and headers are set, so they see the finished
  // request and may change it.
  if (auto err = api.ApplyEditors(ctx, req, {}); !err.ok()) return err;
  return api.Client->Do(ctx, req, resp);
}

}  // namespace klclient
