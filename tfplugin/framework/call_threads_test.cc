// The threads the gRPC service runs its calls on: each work runs once, on a
// thread of its own, works wait for nobody, and the owner's end waits for the
// works still running. Runs under ThreadSanitizer (no gRPC here).
#include "tfplugin/framework/call_threads.h"

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <mutex>
#include <set>
#include <thread>
#include <vector>

namespace framework {
namespace {

using std::chrono::milliseconds;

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
        // A work's thread is made while its caller lives, so their ids
        // differ unless the work runs on the caller's own thread.
        const auto caller = std::this_thread::get_id();
        for (int i = 0; i < kEach; ++i) {
          const int n = c * kEach + i;
          ASSERT_TRUE(threads.Run([&, n, caller] {
            if (std::this_thread::get_id() == caller) ++on_caller;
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
  for (int i = 0; i < 1000 && threads->running() != 1; ++i) std::this_thread::sleep_for(milliseconds(1));
  EXPECT_EQ(threads->running(), 1u);

  auto ended = std::async(std::launch::async, [&] { threads.reset(); });
  EXPECT_EQ(ended.wait_for(milliseconds(200)), std::future_status::timeout) << "ended with a work still running";
  release.set_value();
  ASSERT_EQ(ended.wait_for(std::chrono::seconds(10)), std::future_status::ready);
  EXPECT_TRUE(held_ended);
}

}  // namespace
}  // namespace framework
