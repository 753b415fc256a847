// Cancellable contexts with deadlines, in the manner of Go's context package.
//
// A Context is a cheap handle; copies share state. Cancelling a parent cancels
// every child. A deadline is checked lazily (no timer thread): Err() reports
// DeadlineExceeded() once the steady clock passes it, and waits wake at it.
#pragma once

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <utility>

#include "base/error.h"

namespace base {

using Duration = std::chrono::nanoseconds;
using SteadyTime = std::chrono::steady_clock::time_point;

class Context;

// Cancels its context; safe to call many times and from any thread.
class CancelFunc {
 public:
  CancelFunc() = default;
  void operator()() const;
  // Cancels with a given error (tests use DeadlineExceeded() to simulate a deadline).
  void operator()(const Error& cause) const;

 private:
  friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context& parent, SteadyTime deadline);
  std::shared_ptr<void> state_;
};

// Unregisters a cancellation callback when destroyed.
class CallbackRegistration {
 public:
  CallbackRegistration() = default;
  CallbackRegistration(CallbackRegistration&&) noexcept = default;
  CallbackRegistration& operator=(CallbackRegistration&&) noexcept;
  CallbackRegistration(const CallbackRegistration&) = delete;
  CallbackRegistration& operator=(const CallbackRegistration&) = delete;
  ~CallbackRegistration();

 private:
  friend class Context;
  std::weak_ptr<void> state_;
  uint64_t id_ = 0;
};

class Context {
 public:
  // A context that is never cancelled and has no deadline.
  static Context Background();

  Context() : Context(Background()) {}

  // Cancelled or past its deadline.
  bool Done() const { return !Err().ok(); }
  // Empty while live; Cancelled(), DeadlineExceeded() or the cancel cause after.
  Error Err() const;
  std::optional<SteadyTime> Deadline() const;

  // Blocks until the context ends or `until` passes. Returns true when it ended.
  bool WaitUntil(SteadyTime until) const;
  bool WaitFor(Duration d) const;
  // Blocks until the context ends (forever for Background).
  void Wait() const;

  // Runs `fn` once when the context is cancelled explicitly (or its parent is).
  // Does not fire for a deadline: watchers bound their own waits by Deadline().
  // If already cancelled, `fn` runs at once on this thread.
  [[nodiscard]] CallbackRegistration OnCancel(std::function<void()> fn) const;

  friend std::pair<Context, CancelFunc> WithCancel(const Context& parent);
  friend std::pair<Context, CancelFunc> WithDeadline(const Context& parent, SteadyTime deadline);
  friend Context WithoutCancel(const Context& parent);

  struct State;

 private:
  explicit Context(std::shared_ptr<State> s) : state_(std::move(s)) {}
  std::shared_ptr<State> state_;
};

// Each derived context holds a timer and callbacks until it is cancelled:
// cancel it when done, on every exit path (base::Cleanup cancelLater(cancel)).
std::pair<Context, CancelFunc> WithCancel(const Context& parent);
std::pair<Context, CancelFunc> WithDeadline(const Context& parent, SteadyTime deadline);
std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout);
// A context that is never cancelled by the parent and has no deadline of its
// own; give it one with WithTimeout (a detached, bounded clean-up step).
Context WithoutCancel(const Context& parent);

}  // namespace base
