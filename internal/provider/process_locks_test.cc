/*
 * Checks the process-wide tables: three threads taking the lock of one server are never inside
 * together, the lock of another server can be taken while the first is held, and the per-key apply
 * counter starts at 1 and counts each key on its own.
 */
#include "internal/provider/process_locks.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace provider {
namespace {

TEST(LockServer, SerialisesWritersOfOneServer) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  auto writer = [&](int64_t id) {
    for (int i = 0; i < 50; i++) {
      auto lock = lockServer(id);
      const int now = ++inside;
      int seen = most.load();
      // Raises the highest number of writers seen inside at once; while the lock serialises them
      // it can only ever reach 1.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      std::this_thread::yield();
      --inside;
    }
  };
  std::thread a(writer, 7), b(writer, 7), c(writer, 7);
  a.join();
  b.join();
  c.join();
  EXPECT_EQ(most.load(), 1);

  // Another server's lock is independent.
  auto first = lockServer(7);
  std::atomic<bool> other{false};
  // This thread would never finish if server 8 shared the mutex that `first` already holds for
  // server 7.
  std::thread t([&] {
    auto l = lockServer(8);
    other = true;
  });
  t.join();
  EXPECT_TRUE(other.load());
}

TEST(NoteProjectSingleton, CountsPerKey) {
  EXPECT_EQ(noteProjectSingleton("test_singleton_a"), 1);
  EXPECT_EQ(noteProjectSingleton("test_singleton_a"), 2);
  EXPECT_EQ(noteProjectSingleton("test_singleton_a"), 3);
  EXPECT_EQ(noteProjectSingleton("test_singleton_b"), 1);
}

}  // namespace
}  // namespace provider
