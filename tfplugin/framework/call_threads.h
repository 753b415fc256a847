// Runs each piece of work on a thread of its own, as a server that gives
// every call a thread does: a call may wait for minutes, so none waits for
// another. Ended threads are joined as later ones end; the destructor waits
// for every thread.
#pragma once

#include <condition_variable>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <thread>

namespace framework {

class CallThreads {
 public:
  CallThreads() = default;
  ~CallThreads();
  CallThreads(const CallThreads&) = delete;
  CallThreads& operator=(const CallThreads&) = delete;

  // Starts `work` on a new thread. False, with `work` not run, when the
  // system has no thread to spare.
  bool Run(const std::function<void()>& work);
  // How many of the works started are still running.
  size_t running() const;

 private:
  mutable std::mutex mu_;
  std::condition_variable idle_;
  uint64_t next_ = 0;
  std::map<uint64_t, std::thread> running_;
  // The thread that ended last, joined by the next one to end (or by the
  // destructor).
  std::thread ended_;
};

}  // namespace framework
