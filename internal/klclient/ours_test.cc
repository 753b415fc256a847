/*
 * Checks that the getters return copies and that ipDone always lowers the count but records only
 * positive ids. It also checks that the guard pairs start and done whether or not it succeeded,
 * and each of the three ways waitIdle ends.
 */
#include "internal/klclient/ours.h"

#include <gtest/gtest.h>

#include <thread>

#include "base/testing.h"

namespace klclient {
namespace {

TEST(Registries, CopiesAndNotes) {
  ours mine;
  EXPECT_TRUE(mine.servers().empty());
  mine.addServer(7);
  IDSet copy = mine.servers();
  copy.insert(8);
  // Inserting into the copy leaves the registry's own set unchanged.
  EXPECT_EQ(mine.servers(), IDSet{7});

  mine.ipStart();
  mine.ipStart();
  mine.ipDone(0);  // a failed allocation records nothing
  EXPECT_EQ(mine.busy(), 1);
  EXPECT_TRUE(mine.ips().empty());
  mine.ipDone(12);
  EXPECT_EQ(mine.busy(), 0);
  EXPECT_EQ(mine.ips(), IDSet{12});

  described seen;
  EXPECT_FALSE(seen.ip(3));
  EXPECT_FALSE(seen.serverGone(3));
  seen.noteIP(3);
  seen.noteServerGone(4);
  EXPECT_TRUE(seen.ip(3));
  EXPECT_FALSE(seen.ip(4));
  EXPECT_TRUE(seen.serverGone(4));
}

TEST(Registries, AllocationGuardPairsStartAndDone) {
  ours mine;
  {
    IpAllocationGuard g(mine);
    EXPECT_EQ(mine.busy(), 1);
  }
  {
    IpAllocationGuard g(mine);
    g.succeeded(44);
  }
  EXPECT_EQ(mine.busy(), 0);
  EXPECT_EQ(mine.ips(), IDSet{44});
}

TEST(Registries, WaitIdle) {
  ours mine;
  base::testing::FakeClock clock;
  EXPECT_TRUE(waitIdle(mine, base::Context::Background(), clock));
  // An idle registry returns before any sleep, so the fake clock records none.
  EXPECT_TRUE(clock.Sleeps().empty());

  mine.ipStart();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  // The allocation started above is still in flight, so only the cancelled context ends this wait,
  // and it ends with false.
  EXPECT_FALSE(waitIdle(mine, ctx, clock));

  // Real time: another thread finishes its allocation while we poll.
  std::thread t([&] {
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
    mine.ipDone(5);
  });
  EXPECT_TRUE(waitIdle(mine, base::Context::Background(), *base::RealClock()));
  t.join();
}

}  // namespace
}  // namespace klclient
