#include "tfplugin/framework/call_threads.h"

#include <system_error>
#include <utility>

namespace framework {

CallThreads::~CallThreads() {
  std::thread last;
  {
    std::unique_lock<std::mutex> lock(mu_);
    idle_.wait(lock, [&] { return running_.empty(); });
    last = std::move(ended_);
  }
  // It joins the one that ended before it, and so on down the line.
  if (last.joinable()) last.join();
}

bool CallThreads::Run(const std::function<void()>& work) {
  std::lock_guard<std::mutex> lock(mu_);
  const uint64_t id = next_++;
  auto slot = running_.emplace(id, std::thread()).first;
  try {
    // The new thread takes the lock held here before it leaves: its slot is
    // filled by then.
    slot->second = std::thread([this, id, work] {
      work();
      std::thread previous;
      {
        std::lock_guard<std::mutex> lock(mu_);
        auto self = running_.extract(id);
        previous = std::exchange(ended_, std::move(self.mapped()));
        if (running_.empty()) idle_.notify_all();
      }
      // A thread cannot join itself: each joins the one that ended before
      // it, so that ended threads never pile up unjoined.
      if (previous.joinable()) previous.join();
    });
  } catch (const std::system_error&) {
    running_.erase(slot);
    return false;
  }
  return true;
}

size_t CallThreads::running() const {
  std::lock_guard<std::mutex> lock(mu_);
  return running_.size();
}

}  // namespace framework
