// The call loop: admission, send, read, and success, resend or final error.
#include <array>
#include <cmath>

#include "base/log.h"
#include "internal/klclient/client.h"
#include "internal/klclient/sent_request.h"

namespace klclient {
namespace {

using namespace std::chrono_literals;

// Backoff doubles from 2s per attempt, with the exponent capped at 5 and the result at 30s:
// attempts 0 to 5 give 2, 4, 8, 16, 30 and 30 seconds before jitter.
constexpr Duration kBackoffBase = 2s;
constexpr Duration kBackoffCap = 30s;
constexpr int kBackoffMaxExponent = 5;
// In-flight answers are resent for at most 120s after the first such answer in a call, with each
// pause clamped to between 1s and 5s.
constexpr Duration kInflightWindow = 120s;
constexpr Duration kInflightMinPause = 1s;
constexpr Duration kInflightMaxPause = 5s;

// Treats the count as nanoseconds and rounds half away from zero: 1.5s gives 2, 1.4999s gives 1,
// and -1.5s gives -2.
int64_t RoundedSeconds(Duration d) {
  int64_t n = d.count();
  int64_t q = n / 1000000000, r = n % 1000000000;
  if (r >= 500000000) q++;
  if (r <= -500000000) q--;
  return q;
}

}  // namespace

Duration Client::backoff(int attempt) const {
  // A negative attempt uses exponent 0, so the result never drops below the base before jitter.
  int exp = attempt < kBackoffMaxExponent ? (attempt < 0 ? 0 : attempt) : kBackoffMaxExponent;
  Duration d = kBackoffBase * (int64_t{1} << exp);
  if (d > kBackoffCap) d = kBackoffCap;
  return d + jitter(d / 4);
}

// Produces "tf-" followed by 32 lowercase hex digits from 16 random bytes. If the random source
// fails it returns an empty string, which write treats as having no key.
std::string Client::NewIdempotencyKey() const {
  std::array<uint8_t, 16> b{};
  if (!random_->Fill(b).ok()) return "";
  static const char* kHex = "0123456789abcdef";
  std::string key = "tf-";
  for (uint8_t x : b) {
    key.push_back(kHex[x >> 4]);
    key.push_back(kHex[x & 15]);
  }
  return key;
}

std::pair<Duration, bool> Client::retryAfter(CallKind kind, const APIError& e, int attempt,
                                             std::optional<base::SteadyTime>* inflightDeadline) const {
  // A positive Retry-After from the server wins over backoff, with jitter of up to a quarter added
  // and the sum saturating instead of overflowing.
  Duration delay = e.RetryAfter.count() > 0 ? base::SaturatingAdd(e.RetryAfter, jitter(e.RetryAfter / 4))
                                            : backoff(attempt);
  // In-flight answers ignore maxRetries_ and the call kind; only the 120s window ends them.
  if (isInflight(e)) {
    auto now = clock_->Now();
    // Set by the first in-flight answer; doCall keeps this across attempts, so the window counts
    // from that answer, not from each resend.
    if (!inflightDeadline->has_value()) *inflightDeadline = now + kInflightWindow;
    if (now > **inflightDeadline) return {Duration(0), false};
    return {std::clamp(delay, kInflightMinPause, kInflightMaxPause), true};
  }
  if (attempt < maxRetries_) {
    // Reads are resent on transient errors, but writes only on busy answers, and both only while
    // attempts remain.
    if ((kind == kindRead && isTransient(e)) || (kind != kindRead && isBusy(e))) return {delay, true};
  }
  return {Duration(0), false};
}

CallResult Client::doCall(const base::Context& ctx, CallKind kind, const SendFn& send) {
  std::optional<base::SteadyTime> inflightDeadline;
  // Every pass counts, in-flight resends included, so the backoff for later failures has already
  // grown.
  for (int attempt = 0;; attempt++) {
    // The limiter is asked before every send, resends included, and a failure there ends the call.
    if (auto err = limit_.acquire(ctx, kind); !err.ok()) return CallResult{0, {}, {}, err};

    klapi::HttpResponse resp;
    std::string sentURL;
    base::Error sendErr;
    {
      // The capture ends with this block, so sentURL is complete before explainProduct and
      // explainKey read it.
      SentURLCapture capture(&sentURL);
      sendErr = send(ctx, &resp);
    }
    // An unkeyed write gets a single try on send or body-read failures, because a resend could not
    // be recognised as a repeat. Error answers still go through retryAfter.
    const bool lastTry = kind == kindWriteUnkeyed || attempt >= maxRetries_;
    if (!sendErr.ok()) {
      // A cancelled or expired context is returned as itself, not wrapped as a send failure.
      if (auto cerr = ctx.Err(); !cerr.ok()) return CallResult{0, {}, {}, cerr};
      if (lastTry) return CallResult{0, {}, {}, base::Error::Wrap("the request to " + baseURL_ + " failed: %w", sendErr)};
      if (auto err = sleep_(ctx, backoff(attempt)); !err.ok()) return CallResult{0, {}, {}, err};
      continue;
    }

    // The sender reads at most the limit; cut here too for senders that don't.
    if (resp.body.size() > kMaxBody) resp.body.resize(kMaxBody);
    // The limiter sees every answer, also a failed read and an error answer
    // that is resent, before the status is judged.
    limit_.observe(kind, &resp.headers, clock_->Now(), clock_->Wall());

    if (!resp.body_error.ok()) {
      if (lastTry) {
        return CallResult{
            0, {}, {}, base::Error::Wrap("could not read the full response from " + baseURL_ + ": %w", resp.body_error)};
      }
      if (auto err = sleep_(ctx, backoff(attempt)); !err.ok()) return CallResult{0, {}, {}, err};
      continue;
    }

    // Any status under 400 counts as success, and the body and headers are handed over.
    if (resp.status < 400) return CallResult{resp.status, std::move(resp.body), std::move(resp.headers), base::Error()};

    auto apiErr = parseAPIError(resp.status, resp.body, resp.headers, clock_->Wall());
    auto [delay, resend] = retryAfter(kind, *apiErr, attempt, &inflightDeadline);
    if (!resend) {
      // The explanations run only for the final error, never for answers that are resent.
      explainProduct(ctx, sentURL, *apiErr);
      explainKey(sentURL, *apiErr);
      return CallResult{resp.status, std::move(resp.body), std::move(resp.headers), base::Error::FromDetail(apiErr)};
    }
    base::LogInfo("the public API asked to retry later, waiting",
                  {{"status", resp.status},
                   {"code", apiErr->Code},
                   {"request_id", apiErr->RequestID},
                   {"wait_seconds", RoundedSeconds(delay)}});
    if (auto err = sleep_(ctx, delay); !err.ok()) return CallResult{0, {}, {}, err};
  }
}

// When no key can be made, the call runs as kindWriteUnkeyed and the sender receives no key.
CallResult Client::write(const base::Context& ctx, const KeyedSendFn& send) {
  std::string key = NewIdempotencyKey();
  if (key.empty()) {
    return doCall(ctx, kindWriteUnkeyed,
                  [&](const base::Context& c, klapi::HttpResponse* r) { return send(c, std::nullopt, r); });
  }
  std::optional<std::string> k = key;
  // k lives in this frame, and doCall returns before write does, so the reference the lambda
  // captures stays valid.
  return doCall(ctx, kindWrite, [&](const base::Context& c, klapi::HttpResponse* r) { return send(c, k, r); });
}

}  // namespace klclient
