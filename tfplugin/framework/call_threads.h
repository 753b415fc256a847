// Runs each piece of work on a thread of its own, as a server that gives
// every call a thread does: a call may wait for minutes, so none waits for
// another. A thread whose work has ended waits, with no timer, for the next
// one (a run sends hundreds of short calls, and a new thread for each costs
// more than the call); up to kKeptIdle wait, the others end. The destructor
// waits for every work and every thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace framework {

class CallThreads {
 public:
  // Threads kept waiting for work: OpenTofu sends 10 calls at once unless
  // told otherwise.
  static constexpr size_t kKeptIdle = 16;

  CallThreads() = default;
  ~CallThreads();
  CallThreads(const CallThreads&) = delete;
  CallThreads& operator=(const CallThreads&) = delete;

  // Starts `work` on a waiting thread, or on a new one when none waits.
  // False, with `work` not run, when the system has no thread to spare.
  bool Run(const std::function<void()>& work);
  // How many of the works started have not ended.
  size_t running() const;

 private:
  void Serve(uint64_t id, std::function<void()> work);

  mutable std::mutex mu_;
  std::condition_variable work_cv_;  // waiting threads: a work, or closing
  std::condition_variable idle_cv_;  // the destructor: every thread gone
  // Works handed to waiting threads, never more than wait.
  std::deque<std::function<void()>> handed_;
  size_t waiting_ = 0;
  bool closing_ = false;
  uint64_t next_ = 0;
  std::map<uint64_t, std::thread> threads_;
  // The thread that ended last, joined by the next one to end (or by the
  // destructor).
  std::thread ended_;
};

}  // namespace framework
