/*
 * Implements the process clock over the std::chrono steady and system clocks, and nanosecond
 * arithmetic that clamps to the int64 limits instead of overflowing. Real::Sleep hands its waiting
 * to Context::WaitFor, so a cancel or a deadline wakes it early.
 */
#include "base/clock.h"

#include <limits>

namespace base {
namespace {

class Real final : public Clock {
 public:
  SteadyTime Now() const override { return std::chrono::steady_clock::now(); }
  WallTime Wall() const override { return std::chrono::system_clock::now(); }
  Error Sleep(const Context& ctx, Duration d) const override {
    // An ended context returns its error before any wait, even for a zero or negative duration.
    if (auto err = ctx.Err(); !err.ok()) return err;
    if (d.count() <= 0) return Error();
    // WaitFor returns true only when the context ended, and then the context's own error is
    // returned.
    if (ctx.WaitFor(d)) return ctx.Err();
    return Error();
  }
};

constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
constexpr int64_t kMin = std::numeric_limits<int64_t>::min();

}  // namespace

std::shared_ptr<const Clock> RealClock() {
  // A function-local static: built once, with thread-safe initialisation, and shared by every
  // caller.
  static const auto c = std::make_shared<const Real>();
  return c;
}

Duration SaturatingSeconds(long double seconds) {
  long double ns = seconds * 1e9L;
  // NaN is the only value unequal to itself; it maps to zero.
  if (!(ns == ns)) return Duration(0);  // NaN
  if (ns >= static_cast<long double>(kMax)) return Duration(kMax);
  if (ns <= static_cast<long double>(kMin)) return Duration(kMin);
  return Duration(static_cast<int64_t>(ns));
}

Duration SaturatingAdd(Duration a, Duration b) {
  int64_t out;
  if (__builtin_add_overflow(a.count(), b.count(), &out)) {
    // Addition overflows only when both operands share a sign, so b's sign picks the limit: max
    // plus 1 gives max.
    return Duration(b.count() > 0 ? kMax : kMin);
  }
  return Duration(out);
}

Duration SaturatingMul(Duration a, int64_t factor) {
  int64_t out;
  if (__builtin_mul_overflow(a.count(), factor, &out)) {
    // The true product is negative exactly when the signs differ, e.g. max times 2 gives max and a
    // negative times a large positive gives min.
    return Duration(((a.count() < 0) != (factor < 0)) ? kMin : kMax);
  }
  return Duration(out);
}

}  // namespace base
