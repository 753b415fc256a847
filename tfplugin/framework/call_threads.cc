#include "tfplugin/framework/call_threads.h"

#include <system_error>
#include <utility>

namespace framework {

CallThreads::~CallThreads() {
  std::thread last;
  {
    std::unique_lock<std::mutex> lock(mu_);
    closing_ = true;
    work_cv_.notify_all();
    idle_cv_.wait(lock, [&] { return threads_.empty(); });
    last = std::move(ended_);
  }
  // It joins the one that ended before it, and so on down the line.
  if (last.joinable()) last.join();
}

bool CallThreads::Run(const std::function<void()>& work) {
  std::lock_guard<std::mutex> lock(mu_);
  if (waiting_ > handed_.size()) {
    handed_.push_back(work);
    work_cv_.notify_one();
    return true;
  }
  const uint64_t id = next_++;
  auto slot = threads_.emplace(id, std::thread()).first;
  try {
    // The new thread takes the lock held here before it looks for more work
    // or leaves: its slot is filled by then.
    slot->second = std::thread([this, id, work] { Serve(id, work); });
  } catch (const std::system_error&) {
    threads_.erase(slot);
    return false;
  }
  return true;
}

void CallThreads::Serve(uint64_t id, std::function<void()> work) {
  std::unique_lock<std::mutex> lock(mu_, std::defer_lock);
  while (true) {
    work();
    work = nullptr;  // what it holds goes now, outside the lock
    lock.lock();
    if (closing_ || waiting_ >= kKeptIdle) break;
    ++waiting_;
    work_cv_.wait(lock, [&] { return closing_ || !handed_.empty(); });
    --waiting_;
    // A work handed over is run even when closing: its caller was told it
    // would be.
    if (handed_.empty()) break;
    work = std::move(handed_.front());
    handed_.pop_front();
    lock.unlock();
  }
  std::thread previous;
  auto self = threads_.extract(id);
  previous = std::exchange(ended_, std::move(self.mapped()));
  if (threads_.empty()) idle_cv_.notify_all();
  lock.unlock();
  // A thread cannot join itself: each joins the one that ended before it, so
  // that ended threads never pile up unjoined.
  if (previous.joinable()) previous.join();
}

size_t CallThreads::running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return threads_.size() - waiting_ + handed_.size();
}

}  // namespace framework
