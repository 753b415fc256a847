/*
 * Implements the non-generic steps of wait::For. Loop normalises the settings, bounds its context
 * by Timeout when that is above 0, and notes the start time. For then calls Start once and, for
 * each attempt, BeforeProbe, the probe, JudgeError or ResetTolerated, and SleepNext. Each sleep is
 * lengthened by Jitter, and WrapCtx rewrites deadline errors as ErrWaitTimedOut with the elapsed
 * whole seconds.
 */
#include "internal/klclient/wait.h"

#include <array>
#include <cmath>
#include <limits>

#include "base/duration.h"

// `wait` sits inside klclient: a top-level namespace of that name would
// collide with POSIX wait() from <sys/wait.h>.
namespace klclient::wait {

using base::Error;

std::string FailedError::Message() const { return Reason.empty() ? "the operation did not succeed" : Reason; }

const Error& ErrWaitTimedOut() {
  static const Error e = Error::New("the wait timed out");
  return e;
}

// Example: with n of 1 s, bytes 00 00 00 00 00 00 00 01 give v = 1, so 1 ns; eight 0xff bytes give
// UINT64_MAX mod 1e9 ns.
Duration Jitter(const base::Random& random, Duration n) {
  if (n.count() <= 0) return Duration(0);
  std::array<uint8_t, 8> b{};
  if (!random.Fill(b).ok()) return Duration(0);
  uint64_t v = 0;
  for (uint8_t x : b) v = (v << 8) | x;
  return Duration(static_cast<int64_t>(v % static_cast<uint64_t>(n.count())));
}

namespace internal {
namespace {

constexpr Duration kDefaultMinInterval = std::chrono::seconds(2);

// Example: MinInterval 0, MaxInterval 0 and Multiplier 3 become 2 s, 2 s and 3, so the interval
// stays at 2 s.
Config Normalise(Config cfg) {
  if (cfg.MinInterval.count() <= 0) cfg.MinInterval = kDefaultMinInterval;
  if (cfg.MaxInterval < cfg.MinInterval) cfg.MaxInterval = cfg.MinInterval;
  if (!(cfg.Multiplier >= 1)) cfg.Multiplier = 1;  // NaN counts as below 1 too
  return cfg;
}

// Rounds to whole seconds, halves away from zero.
Duration RoundSeconds(Duration d) {
  // Example: 1.5 s gives q 1 and r 0.5 s, so 2 s; -1.5 s gives -2 s; 1.499 s gives 1 s.
  const int64_t sec = 1000000000;
  int64_t n = d.count();
  int64_t q = n / sec;
  int64_t r = n % sec;
  if (r >= sec / 2) q++;
  if (r <= -sec / 2) q--;
  return base::SaturatingMul(Duration(sec), q);
}

}  // namespace

Loop::Loop(const base::Context& ctx, const Config& cfg, const Env& env) : ctx_(ctx), cfg_(Normalise(cfg)), env_(env) {
  if (cfg_.Timeout.count() > 0) {
    auto [c, cancel] = base::WithTimeout(ctx, cfg_.Timeout);
    ctx_ = c;
    cancel_ = cancel;
  }
  // Taken after the time-out is set up and before Start, so elapsed times include the initial
  // delay.
  start_ = env_.clock->Now();
  interval_ = cfg_.MinInterval;
}

Loop::~Loop() { cancel_(); }

Error Loop::Start() {
  if (auto err = env_.clock->Sleep(ctx_, cfg_.InitialDelay); !err.ok()) return WrapCtx(err);
  return Error();
}

void Loop::BeforeProbe(int64_t attempt) const {
  if (cfg_.OnAttempt) cfg_.OnAttempt(attempt, env_.clock->Now() - start_);
}

Error Loop::JudgeError(const Error& err) {
  // The context is checked first, so any probe error after the deadline reports the time-out
  // instead.
  if (auto cerr = ctx_.Err(); !cerr.ok()) return WrapCtx(cerr);
  if (!cfg_.Tolerate || !cfg_.Tolerate(err) || tolerated_ >= cfg_.MaxTolerated) return err;
  tolerated_++;
  return Error();
}

Error Loop::SleepNext(Duration retry_after) {
  Duration delay = retry_after.count() > 0 ? retry_after : interval_;
  // Example with 1.5: an interval of 2 s becomes 3 s; 22.78125 s would become 34.17 s, above a 30
  // s ceiling, so it becomes 30 s. The interval grows even when retry_after replaced it.
  Duration total = base::SaturatingAdd(delay, Jitter(*env_.random, delay / 4));
  if (auto err = env_.clock->Sleep(ctx_, total); !err.ok()) return WrapCtx(err);
  double grown = static_cast<double>(interval_.count()) * cfg_.Multiplier;
  if (grown >= static_cast<double>(cfg_.MaxInterval.count())) {
    interval_ = cfg_.MaxInterval;
  } else {
    interval_ = Duration(static_cast<int64_t>(std::trunc(grown)));
  }
  return Error();
}

Error Loop::WrapCtx(const Error& err) const {
  // Only deadlines are wrapped; a cancellation is returned as it is.
  if (!err.Is(base::DeadlineExceeded())) return err;
  std::string elapsed = base::FormatDuration(RoundSeconds(env_.clock->Now() - start_));
  return Error::Wrap("%w (" + elapsed + " elapsed)", ErrWaitTimedOut());
}

}  // namespace internal
}  // namespace klclient::wait
