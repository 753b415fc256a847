// A scope guard: runs a callback when the scope ends, on every exit path.
//
//   auto [octx, cancel] = base::WithTimeout(ctx, limit);
//   base::Cleanup cancelLater(cancel);
//
// Move-only. std::move(c).Cancel() drops the callback unrun;
// std::move(c).Invoke() runs it now, once, and disarms the guard. Where the
// moment a step runs matters to the user (a diagnostic added last, a lock
// released before a report), call Invoke() at that point instead of leaning
// on the order of destruction.
#pragma once

#include <optional>
#include <type_traits>
#include <utility>

namespace base {

template <class Callback>
class [[nodiscard]] Cleanup {
  static_assert(std::is_invocable_r_v<void, Callback&>, "a cleanup callback takes no arguments");

 public:
  explicit Cleanup(Callback callback) : callback_(std::move(callback)) {}
  Cleanup(Cleanup&& other) noexcept : callback_(std::move(other.callback_)) { other.callback_.reset(); }
  Cleanup& operator=(Cleanup&&) = delete;
  Cleanup(const Cleanup&) = delete;
  Cleanup& operator=(const Cleanup&) = delete;
  ~Cleanup() {
    if (callback_) (*callback_)();
  }

  // Disarms the guard: the callback never runs.
  void Cancel() && { callback_.reset(); }

  // Runs the callback now and disarms the guard.
  void Invoke() && {
    if (!callback_) return;
    Callback run = std::move(*callback_);
    callback_.reset();
    run();
  }

 private:
  std::optional<Callback> callback_;
};

template <class Callback>
Cleanup(Callback) -> Cleanup<Callback>;

}  // namespace base
