// The threads the gRPC service runs its calls on: each work runs once, on a
// thread of its own, works wait for nobody, a few threads are kept for the
// next works, and the owner's end waits for the works still running. Runs
// under ThreadSanitizer (no gRPC here).
#include "tfplugin/framework/call_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace framework {
namespace {

using std::chrono::milliseconds;

size_t ThreadCount() {
  size_t n = 0;
  for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/task")) n++;
  return n;
}

template <class Pred>
bool Within(std::chrono::seconds limit, Pred done) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    std::this_thread::sleep_for(milliseconds(1));
  }
  return true;
}

thread_local bool in_caller = false;

// Many callers at once (gRPC's threads), many works ending in any order: each
// runs exactly once, none on a caller's thread, and all ends are joined.
TEST(CallThreads, EveryWorkRunsOnceOnAThreadOfItsOwn) {
  constexpr int kCallers = 8;
  constexpr int kEach = 50;
  std::mutex mu;
  std::multiset<int> ran;
  std::atomic<int> on_caller{0};
  {
    CallThreads threads;
    std::vector<std::thread> starters;
    for (int c = 0; c < kCallers; ++c) {
      starters.emplace_back([&, c] {
        // Marked by a thread-local, not by thread id: a caller may end and be
        // joined before its last work runs, and a new thread can then get the
        // ended caller's id.
        in_caller = true;
        for (int i = 0; i < kEach; ++i) {
          const int n = c * kEach + i;
          ASSERT_TRUE(threads.Run([&, n] {
            if (in_caller) ++on_caller;
            if (n % 7 == 0) std::this_thread::sleep_for(milliseconds(2));
            std::lock_guard<std::mutex> lock(mu);
            ran.insert(n);
          }));
        }
      });
    }
    for (auto& t : starters) t.join();
  }  // waits for every work
  ASSERT_EQ(ran.size(), static_cast<size_t>(kCallers * kEach));
  for (int n = 0; n < kCallers * kEach; ++n) EXPECT_EQ(ran.count(n), 1u) << n;
  EXPECT_EQ(on_caller.load(), 0) << "works ran on their caller's thread";
}

// A work that waits (a create held by the platform) holds up neither the
// works after it nor its caller, but its owner's end waits for it.
TEST(CallThreads, AWaitingWorkHoldsUpOnlyTheOwnersEnd) {
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  auto threads = std::make_unique<CallThreads>();
  std::atomic<bool> held_ended{false};
  ASSERT_TRUE(threads->Run([&] {
    released.wait();
    held_ended = true;
  }));
  std::promise<void> second;
  ASSERT_TRUE(threads->Run([&] { second.set_value(); }));
  ASSERT_EQ(second.get_future().wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(Within(std::chrono::seconds(10), [&] { return threads->running() == 1; })) << threads->running();

  auto ended = std::async(std::launch::async, [&] { threads.reset(); });
  EXPECT_EQ(ended.wait_for(milliseconds(200)), std::future_status::timeout) << "ended with a work still running";
  release.set_value();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(held_ended);
}

// After a burst of waiting works, the threads beyond the few kept end; the
// kept ones take the next works, so no thread is made for them.
TEST(CallThreads, KeepsAFewThreadsForTheNextWorks) {
  constexpr int kBurst = 40;
  const size_t base = ThreadCount();
  CallThreads threads;
  std::promise<void> release;
  std::shared_future<void> released = release.get_future().share();
  std::atomic<int> started{0};
  for (int i = 0; i < kBurst; ++i) {
    ASSERT_TRUE(threads.Run([&] {
      ++started;
      released.wait();
    }));
  }
  ASSERT_TRUE(Within(std::chrono::seconds(10), [&] { return started == kBurst; }));
  EXPECT_GE(ThreadCount(), base + kBurst) << "works waited for each other";
  release.set_value();
  ASSERT_TRUE(Within(std::chrono::seconds(10),
                     [&] { return threads.running() == 0 && ThreadCount() <= base + CallThreads::kKeptIdle; }))
      << ThreadCount() - base << " threads left";

  const size_t kept = ThreadCount();
  for (int i = 0; i < 100; ++i) {
    std::promise<void> done;
    ASSERT_TRUE(threads.Run([&] { done.set_value(); }));
    done.get_future().wait();
  }
  EXPECT_LE(ThreadCount(), kept);
}

}  // namespace
}  // namespace framework
