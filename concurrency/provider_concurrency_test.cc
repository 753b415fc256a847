// The provider's process-wide coordination under many calls at once: the
// per-server lock map (created on first use from any thread) serialises the
// writes on one server and lets other servers proceed, and the counters of
// one-per-project resources count every apply exactly once.
#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "internal/provider/process_locks.h"

namespace provider {
namespace {

constexpr int kThreads = 8;

template <class Fn>
void RunTogether(int n, Fn fn) {
  std::atomic<bool> go{false};
  std::vector<std::thread> threads;
  threads.reserve(n);
  for (int i = 0; i < n; ++i) {
    threads.emplace_back([&, i] {
      while (!go.load()) std::this_thread::yield();
      fn(i);
    });
  }
  go = true;
  for (auto& t : threads) t.join();
}

TEST(ServerLocksUnderContention, SerialiseOneServerAndCreateLocksOnce) {
  // Plain counters guarded only by the server locks: a lost update (or a data
  // race under ThreadSanitizer) means two writers held one server at once.
  constexpr int kServers = 4;
  int64_t counters[kServers] = {};
  std::atomic<int> inside[kServers] = {};
  std::atomic<int> overlaps{0};
  RunTogether(kThreads, [&](int i) {
    for (int k = 0; k < 200; ++k) {
      int s = (i + k) % kServers;
      auto lock = lockServer(900000 + s);
      if (inside[s].fetch_add(1) != 0) ++overlaps;
      counters[s]++;
      inside[s].fetch_sub(1);
    }
  });
  EXPECT_EQ(overlaps.load(), 0);
  int64_t total = 0;
  for (int64_t c : counters) total += c;
  EXPECT_EQ(total, kThreads * 200);
}

TEST(ProjectSingletonsUnderContention, CountEveryApplyOnce) {
  std::atomic<int> firsts{0};
  std::atomic<int32_t> highest{0};
  RunTogether(kThreads, [&](int) {
    for (int k = 0; k < 50; ++k) {
      int32_t n = noteProjectSingleton("concurrency_test_singleton");
      if (n == 1) ++firsts;
      int32_t seen = highest.load();
      while (n > seen && !highest.compare_exchange_weak(seen, n)) {
      }
    }
  });
  EXPECT_EQ(firsts.load(), 1);
  EXPECT_EQ(highest.load(), kThreads * 50);
}

}  // namespace
}  // namespace provider
