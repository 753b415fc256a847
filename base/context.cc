/*
 * Implements the state that all copies of a Context share: a mutex-guarded error, the effective
 * deadline, weak links to children and cancellation callbacks keyed by id. NewChild links a
 * derived state to its parent and keeps the earlier of the two deadlines. Cancelling sets the
 * error once, wakes waiters, runs the callbacks and then cancels the live children with the same
 * cause. A deadline is never turned into a stored error: Err and the waits compare the steady
 * clock with it. CancelFunc and CallbackRegistration hold type-erased pointers to State and cast
 * them back here.
 */
#include "base/context.h"

#include <condition_variable>
#include <map>
#include <mutex>
#include <vector>

namespace base {

struct Context::State {
  std::mutex mu;
  std::condition_variable cv;
  Error err;                           // set once on cancellation
  std::optional<SteadyTime> deadline;  // effective deadline (min with parent's)
  // Weak pointers, so a parent never keeps a dropped child alive; expired entries are skipped at
  // cancel time.
  std::vector<std::weak_ptr<State>> children;
  // Keyed by id so a registration can erase its own entry; ids start at 1 because 0 marks an empty
  // registration.
  std::map<uint64_t, std::function<void()>> callbacks;
  uint64_t next_id = 1;
  // False only for Background: its Cancel returns at once and it takes no children or callbacks.
  bool cancellable = true;
  std::shared_ptr<State> parent;  // keeps the chain alive for Deadline()

  void Cancel(const Error& cause) {
    std::vector<std::weak_ptr<State>> kids;
    std::map<uint64_t, std::function<void()>> cbs;
    {
      std::lock_guard<std::mutex> lock(mu);
      // A second cancel, or any cancel of Background, does nothing, so the first cause sticks.
      if (!err.ok() || !cancellable) return;
      err = cause;
      // Taking children and callbacks out under the lock and running them after it is released
      // lets a callback call Err or OnCancel on this context without deadlocking on mu.
      kids.swap(children);
      cbs.swap(callbacks);
    }
    cv.notify_all();
    for (auto& [id, fn] : cbs) fn();
    for (auto& w : kids) {
      // Children are cancelled after the callbacks, with the same cause object, so Is(Cancelled())
      // holds down the whole tree.
      if (auto k = w.lock()) k->Cancel(cause);
    }
  }
};

namespace {

std::shared_ptr<Context::State> NewChild(const std::shared_ptr<Context::State>& parent,
                                         std::optional<SteadyTime> deadline) {
  auto s = std::make_shared<Context::State>();
  s->deadline = deadline;
  if (!parent) return s;
  Error parent_err;
  {
    std::lock_guard<std::mutex> lock(parent->mu);
    // The effective deadline is the minimum: a child asking for one hour under a parent due in 20
    // ms keeps 20 ms.
    if (parent->deadline && (!s->deadline || *parent->deadline < *s->deadline)) {
      s->deadline = parent->deadline;
    }
    parent_err = parent->err;
    // A cancelled parent has already swapped out its children list, so the child is not added
    // there but cancelled directly below.
    if (parent_err.ok() && parent->cancellable) parent->children.push_back(s);
  }
  s->parent = parent;
  // Cancelled after the parent's lock is released, since Cancel takes the child's own mutex and
  // runs callbacks.
  if (!parent_err.ok()) s->Cancel(parent_err);
  return s;
}

}  // namespace

// Cancelling with no argument uses the Cancelled() sentinel as the cause.
void CancelFunc::operator()() const { (*this)(Cancelled()); }

void CancelFunc::operator()(const Error& cause) const {
  // A default-built CancelFunc has no state and does nothing.
  if (auto s = std::static_pointer_cast<Context::State>(state_)) s->Cancel(cause);
}

CallbackRegistration& CallbackRegistration::operator=(CallbackRegistration&& o) noexcept {
  if (this != &o) {
    // Unregister the current callback through a temporary that takes it
    // over; calling the destructor on *this would end the life of state_
    // and the assignment below would release it a second time.
    { CallbackRegistration old(std::move(*this)); }
    state_ = std::move(o.state_);
    // The source's id is zeroed so its destructor does not erase the entry now owned here.
    id_ = o.id_;
    o.id_ = 0;
  }
  return *this;
}

CallbackRegistration::~CallbackRegistration() {
  if (id_ == 0) return;
  // If the context state is already gone, there is no map to erase from.
  if (auto sp = state_.lock()) {
    auto s = std::static_pointer_cast<Context::State>(sp);
    std::lock_guard<std::mutex> lock(s->mu);
    s->callbacks.erase(id_);
  }
  id_ = 0;
}

Context Context::Background() {
  // One static state for the whole process, built on first use and never cancelled.
  static const std::shared_ptr<State> bg = [] {
    auto s = std::make_shared<State>();
    s->cancellable = false;
    return s;
  }();
  return Context(bg);
}

Error Context::Err() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  if (!state_->err.ok()) return state_->err;
  // A passed deadline is reported without being stored, so err stays empty and OnCancel callbacks
  // never fire for it.
  if (state_->deadline && std::chrono::steady_clock::now() >= *state_->deadline) {
    return DeadlineExceeded();
  }
  return Error();
}

std::optional<SteadyTime> Context::Deadline() const {
  std::lock_guard<std::mutex> lock(state_->mu);
  return state_->deadline;
}

bool Context::WaitUntil(SteadyTime until) const {
  std::unique_lock<std::mutex> lock(state_->mu);
  SteadyTime limit = until;
  // The wait ends at the earlier of `until` and the context deadline.
  if (state_->deadline && *state_->deadline < limit) limit = *state_->deadline;
  // The predicate makes spurious wakeups wait again instead of returning early.
  state_->cv.wait_until(lock, limit, [&] { return !state_->err.ok(); });
  if (!state_->err.ok()) return true;
  // After a plain timeout this is true only when the deadline itself has been reached, and false
  // when `until` came first.
  return state_->deadline && std::chrono::steady_clock::now() >= *state_->deadline;
}

bool Context::WaitFor(Duration d) const {
  auto now = std::chrono::steady_clock::now();
  // Saturate: a huge duration must not overflow the time point.
  auto max_left = SteadyTime::max() - now;
  if (d > max_left) d = std::chrono::duration_cast<Duration>(max_left);
  return WaitUntil(now + d);
}

void Context::Wait() const {
  std::unique_lock<std::mutex> lock(state_->mu);
  while (state_->err.ok()) {
    if (state_->deadline) {
      // A timeout counts only once the clock has really reached the deadline; otherwise the loop
      // waits again.
      if (state_->cv.wait_until(lock, *state_->deadline) == std::cv_status::timeout &&
          std::chrono::steady_clock::now() >= *state_->deadline) {
        return;
      }
    } else {
      // With no deadline only a cancel wakes the loop, so for Background this never returns.
      state_->cv.wait(lock);
    }
  }
}

CallbackRegistration Context::OnCancel(std::function<void()> fn) const {
  CallbackRegistration reg;
  {
    std::lock_guard<std::mutex> lock(state_->mu);
    if (state_->err.ok()) {
      // Background can never be cancelled, so an empty registration comes back and fn is dropped
      // unrun.
      if (!state_->cancellable) return reg;
      reg.id_ = state_->next_id++;
      reg.state_ = state_;
      state_->callbacks.emplace(reg.id_, std::move(fn));
      return reg;
    }
  }
  // Already cancelled: fn runs outside the lock on the calling thread, and the returned
  // registration is empty.
  fn();
  return reg;
}

std::pair<Context, CancelFunc> WithCancel(const Context& parent) {
  auto s = NewChild(parent.state_, std::nullopt);
  CancelFunc c;
  c.state_ = s;
  return {Context(s), c};
}

std::pair<Context, CancelFunc> WithDeadline(const Context& parent, SteadyTime deadline) {
  auto s = NewChild(parent.state_, deadline);
  CancelFunc c;
  c.state_ = s;
  return {Context(s), c};
}

std::pair<Context, CancelFunc> WithTimeout(const Context& parent, Duration timeout) {
  auto now = std::chrono::steady_clock::now();
  auto max_left = SteadyTime::max() - now;
  // The same clamp as in WaitFor keeps now plus timeout from overflowing the time point.
  if (timeout > max_left) timeout = std::chrono::duration_cast<Duration>(max_left);
  return WithDeadline(parent, now + timeout);
}

// Contexts carry no values here, so nothing of the parent is kept: dropping
// its cancellation leaves nothing else to take over.
Context WithoutCancel(const Context& /*parent*/) { return Context(NewChild(nullptr, std::nullopt)); }

}  // namespace base
