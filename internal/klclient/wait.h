// wait::For: the one generic polling loop. It calls a probe until the probe
// says the awaited condition holds (or can no longer hold), the context ends,
// or the probe fails in a way that may not be slept over. Between probes it
// sleeps an interval that grows by a factor up to a ceiling, each sleep
// lengthened by a random share of up to a quarter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <utility>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/random.h"
#include "base/result.h"

// `wait` sits inside klclient: a top-level namespace of that name would
// collide with POSIX wait() from <sys/wait.h>.
namespace klclient::wait {

using base::Duration;

struct Config {
  // Above 0: the whole wait runs under a context bounded by this time-out.
  Duration Timeout{0};
  // The first interval between probes; 0 or less means 2 s.
  Duration MinInterval{0};
  // Ceiling of the interval; below MinInterval it is raised to MinInterval.
  Duration MaxInterval{0};
  // Factor applied after each sleep; below 1 it is taken as 1.
  double Multiplier = 0;
  // Sleep before the first probe; 0 or less: none.
  Duration InitialDelay{0};
  // Which probe errors may be slept over; absent: none.
  std::function<bool(const base::Error&)> Tolerate;
  // How many tolerated errors in a row are slept over.
  int64_t MaxTolerated = 0;
  // Called before every probe with the attempt (from 1) and the time since start.
  std::function<void(int64_t attempt, Duration elapsed)> OnAttempt;
};

enum Verdict : int { VerdictPending = 0, VerdictDone = 1, VerdictFailed = 2 };

// What one probe saw.
template <class T>
struct Outcome {
  wait::Verdict Verdict = VerdictPending;
  T Value{};
  std::string Reason;
  // Above 0: replaces the interval for the one sleep after this probe.
  Duration RetryAfter{0};
};

template <class T>
using Probe = std::function<base::Result<Outcome<T>>(const base::Context&)>;

// The error of a wait whose condition can no longer hold; match it with
// err.As<wait::FailedError>().
class FailedError final : public base::ErrorDetail {
 public:
  explicit FailedError(std::string reason) : Reason(std::move(reason)) {}
  std::string Message() const override;
  std::string Reason;
};

// The sentinel wrapped by every time-out of a wait: "the wait timed out".
const base::Error& ErrWaitTimedOut();

// Clock and random source of a wait; tests put fakes in.
struct Env {
  std::shared_ptr<const base::Clock> clock = base::RealClock();
  std::shared_ptr<const base::Random> random = base::SecureRandom();
};

// A uniformly distributed duration in [0, n): 8 random bytes read big-endian,
// modulo n. 0 when n <= 0 or the source fails.
Duration Jitter(const base::Random& random, Duration n);

namespace internal {

// The non-generic state of one wait: normalised settings, start time, interval.
class Loop {
 public:
  Loop(const base::Context& ctx, const Config& cfg, const Env& env);
  ~Loop();
  Loop(const Loop&) = delete;
  Loop& operator=(const Loop&) = delete;
  const base::Context& ctx() const { return ctx_; }
  // Sleeps the initial delay (or checks the context when there is none).
  base::Error Start();
  void BeforeProbe(int64_t attempt) const;
  // Judges a probe error: empty when it is slept over (counted), else the
  // error that ends the wait (already passed through WrapCtx when due).
  base::Error JudgeError(const base::Error& err);
  void ResetTolerated() { tolerated_ = 0; }
  // Sleeps the next delay (retry_after when above 0) and grows the interval.
  base::Error SleepNext(Duration retry_after);
  // "the wait timed out (Xs elapsed)" for a deadline, else err unchanged.
  base::Error WrapCtx(const base::Error& err) const;

 private:
  base::Context ctx_;
  base::CancelFunc cancel_;
  Config cfg_;
  Env env_;
  base::SteadyTime start_;
  Duration interval_;
  int64_t tolerated_ = 0;
};

}  // namespace internal

// Polls `probe` under `cfg`; see the header comment. Returns the probe's
// value on VerdictDone, a FailedError on VerdictFailed, the probe's own error
// when it is not slept over, and the (wrapped) context error when the context
// ends.
template <class T>
base::Result<T> For(const base::Context& ctx, const Config& cfg, const Probe<T>& probe, const Env& env = Env()) {
  internal::Loop loop(ctx, cfg, env);
  if (auto err = loop.Start(); !err.ok()) return err;
  for (int64_t attempt = 1;; attempt++) {
    loop.BeforeProbe(attempt);
    Duration retryAfter{0};
    if (auto res = probe(loop.ctx()); !res.ok()) {
      if (auto end = loop.JudgeError(res.error()); !end.ok()) return end;
    } else if (res->Verdict == VerdictDone) {
      return std::move(res->Value);
    } else if (res->Verdict == VerdictFailed) {
      return base::Error::FromDetail(std::make_shared<FailedError>(res->Reason));
    } else {
      loop.ResetTolerated();
      retryAfter = res->RetryAfter;
    }
    if (auto serr = loop.SleepNext(retryAfter); !serr.ok()) return serr;
  }
}

}  // namespace klclient::wait
