/*
 * Client-side rate limiting with one sliding window for reads and one shared by both write kinds.
 * reserve prunes grants older than the window and either records a new grant or reports how long
 * until the oldest one expires. acquire loops over reserve, sleeping for the reported wait plus
 * jitter, and logs once per call for waits of a second or more. observe closes a side until the
 * platform's reset time when it reports no calls left. All window state is changed only under mu_.
 */
#include "internal/klclient/limiter.h"

#include <charconv>
#include <string>

#include "base/log.h"
#include "internal/klclient/wait.h"

namespace klclient {
namespace {

using namespace std::chrono_literals;

// Defaults used when the public window and limit fields are zero or less.
constexpr Duration kDefaultWindow = 60s;
constexpr int64_t kDefaultReads = 90;
constexpr int64_t kDefaultWrites = 20;
// Added to every wait so the retry lands just after the oldest grant has left the window.
constexpr Duration kSlack = 50ms;

// A decimal integer with an optional sign, white space around it trimmed.
bool ParseHeaderInt(std::string value, int64_t* out) {
  auto b = value.find_first_not_of(" \t\r\n\v\f");
  if (b == std::string::npos) return false;
  auto e = value.find_last_not_of(" \t\r\n\v\f");
  std::string_view v(value.data() + b, e - b + 1);
  // A leading plus is removed because std::from_chars does not accept it; a minus right after it
  // is refused, so "+-5" is not read as -5.
  if (!v.empty() && v[0] == '+') {
    v.remove_prefix(1);
    if (!v.empty() && v[0] == '-') return false;
  }
  auto [end, ec] = std::from_chars(v.data(), v.data() + v.size(), *out);
  // The whole trimmed text must be consumed, so "30.5" is refused.
  return !v.empty() && ec == std::errc() && end == v.data() + v.size();
}

// Whole seconds, halves away from zero (waits are never negative here).
int64_t RoundedSeconds(Duration d) { return (d.count() + 500000000) / 1000000000; }

}  // namespace

Duration limiter::resolvedWindow() const { return window.count() > 0 ? window : kDefaultWindow; }

Admission limiter::reserve(CallKind kind) {
  std::lock_guard<std::mutex> lock(mu_);
  SteadyTime now = clock_->Now();
  Duration win = resolvedWindow();
  int64_t limit =
      kind == kindRead ? (readLimit > 0 ? readLimit : kDefaultReads) : (writeLimit > 0 ? writeLimit : kDefaultWrites);
  Side& s = side(kind);
  // A side closed by the platform refuses even when the window has room.
  if (now < s.closedUntil) return {.granted = false, .wait = s.closedUntil - now + kSlack};
  while (!s.log.empty() && now - s.log.front() >= win) s.log.pop_front();
  if (static_cast<int64_t>(s.log.size()) < limit) {
    s.log.push_back(now);
    return {.granted = true};
  }
  // The wait runs until the oldest grant expires. Example: 90 reads at 100 ms steps leave the
  // oldest 9 s old, so the wait is 60 - 9 s plus 50 ms slack, 51.05 s.
  return {.granted = false, .wait = win - (now - s.log.front()) + kSlack};
}

base::Error limiter::acquire(const base::Context& ctx, CallKind kind) {
  bool logged = false;
  for (;;) {
    const Admission admission = reserve(kind);
    if (admission.granted) return base::Error();
    const Duration wait = admission.wait;
    // Only the first long wait of this call is logged; short waits and repeats stay silent.
    if (!logged && wait >= 1s) {
      logged = true;
      base::LogInfo("waiting for the public API rate limit window",
                    {{"calls", kind == kindRead ? "reads" : "writes"}, {"wait_seconds", RoundedSeconds(wait)}});
    }
    // Up to a quarter of the wait is added as jitter; the sum saturates instead of overflowing.
    Duration total = base::SaturatingAdd(wait, wait::Jitter(*random_, wait / 4));
    // A cancelled or expired context ends the loop with the context's error.
    if (auto err = clock_->Sleep(ctx, total); !err.ok()) return err;
  }
}

void limiter::observe(CallKind kind, const klapi::HttpHeaders* headers, SteadyTime steady, base::WallTime wall) {
  if (headers == nullptr || headers->empty()) return;
  // Both headers are needed; one alone closes nothing.
  if (!headers->Has("RateLimit-Remaining") || !headers->Has("RateLimit-Reset")) return;
  int64_t remaining = 0, reset = 0;
  if (!ParseHeaderInt(headers->Get("RateLimit-Remaining"), &remaining) ||
      !ParseHeaderInt(headers->Get("RateLimit-Reset"), &reset) || remaining > 0) {
    return;
  }
  // The reset is an absolute time in epoch seconds; all arithmetic saturates.
  auto wall_ns = std::chrono::duration_cast<Duration>(wall.time_since_epoch());
  // The delay is reset seconds minus the current wall time. A reset given as a small delta such as
  // 30 lies far in the past and gives a negative delay, which closes nothing.
  Duration delay = base::SaturatingAdd(base::SaturatingMul(Duration(1s), reset), -wall_ns);
  if (delay.count() <= 0) return;
  Duration cap = resolvedWindow() + 1s;
  // Capped at the window plus one second (61 s by default), so a distant or saturated reset cannot
  // close a side for long.
  if (delay > cap) delay = cap;
  // The delay computed on the wall clock is applied on the steady clock, so a later change of the
  // wall clock does not move the closing time.
  SteadyTime closing = steady + delay;
  std::lock_guard<std::mutex> lock(mu_);
  Side& s = side(kind);
  // Only a later closing is kept; an earlier one never shortens a closing already set.
  if (closing > s.closedUntil) s.closedUntil = closing;
}

}  // namespace klclient
