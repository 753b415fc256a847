// Time sources: steady time for intervals, wall time for dates, and a sleep
// that the context can end early. Tests substitute FakeClock (base/testing.h).
#pragma once

#include <chrono>
#include <memory>

#include "base/context.h"

namespace base {

using WallTime = std::chrono::system_clock::time_point;

class Clock {
 public:
  virtual ~Clock() = default;
  virtual SteadyTime Now() const = 0;
  virtual WallTime Wall() const = 0;
  // Sleeps `d`; returns the context's error, unwrapped, when it ends first.
  virtual Error Sleep(const Context& ctx, Duration d) const = 0;
};

// The process clock (shared, stateless).
std::shared_ptr<const Clock> RealClock();

// Saturating conversions: never overflow int64 nanoseconds.
Duration SaturatingSeconds(long double seconds);
Duration SaturatingAdd(Duration a, Duration b);
Duration SaturatingMul(Duration a, int64_t factor);

}  // namespace base
