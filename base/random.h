// A cryptographically secure random source that can fail. Callers decide what
// a failure means (no idempotency key, zero jitter); nothing aborts.
#pragma once

#include <cstdint>
#include <memory>
#include <span>

#include "base/error.h"

namespace base {

class Random {
 public:
  virtual ~Random() = default;
  virtual Error Fill(std::span<uint8_t> out) const = 0;
};

// The kernel's CSPRNG (getrandom).
std::shared_ptr<const Random> SecureRandom();

}  // namespace base
