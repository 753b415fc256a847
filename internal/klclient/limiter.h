// The client-side rate limiter: a sliding window per call class (reads, and
// writes of either kind), plus closing times set by the platform's
// RateLimit-Remaining / RateLimit-Reset headers.
#pragma once

#include <deque>
#include <memory>
#include <mutex>

#include "base/clock.h"
#include "base/random.h"
#include "internal/klapi/http.h"

namespace klclient {

using base::Duration;
using base::SteadyTime;

// The call classes of the call loop: the limiter's side and what is resent.
enum CallKind : int { kindRead = 0, kindWrite = 1, kindWriteUnkeyed = 2 };

// The answer of one admission attempt.
struct Admission {
  bool granted = false;
  Duration wait{0};  // before the next try, when not granted
};

class limiter {
 public:
  limiter(std::shared_ptr<const base::Clock> clock, std::shared_ptr<const base::Random> random)
      : clock_(std::move(clock)), random_(std::move(random)) {}

  // One admission attempt: granted, or the wait before the next try.
  Admission reserve(CallKind kind);
  // Blocks until admitted; the context's error when it ends first.
  base::Error acquire(const base::Context& ctx, CallKind kind);
  // Closes the class until the platform's reset time when the answer says no
  // calls remain. `steady` and `wall` are one instant on the two clocks.
  void observe(CallKind kind, const klapi::HttpHeaders* headers, SteadyTime steady, base::WallTime wall);

  // Zero or less selects the defaults (60 s, 90 reads, 20 writes).
  Duration window{0};
  int64_t readLimit = 0;
  int64_t writeLimit = 0;

 private:
  struct Side {
    std::deque<SteadyTime> log;  // grant instants, oldest first
    SteadyTime closedUntil{};
  };
  Side& side(CallKind kind) { return kind == kindRead ? reads_ : writes_; }
  Duration resolvedWindow() const;

  std::shared_ptr<const base::Clock> clock_;
  std::shared_ptr<const base::Random> random_;
  // Innermost lock of the client: held only for bookkeeping, never while
  // logging, sleeping or taking another lock.
  std::mutex mu_;
  Side reads_;
  Side writes_;
};

}  // namespace klclient
