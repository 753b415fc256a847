/*
 * Tests for the limiter's sliding windows, header-driven closings, logging and jitter. Each test
 * runs on a fake clock, so waits are recorded as sleeps instead of taken, and a fixed random
 * source makes jitter predictable.
 */
#include "internal/klclient/limiter.h"

#include <gtest/gtest.h>

#include "base/testing.h"

namespace klclient {
namespace {

using namespace std::chrono_literals;
using base::testing::FakeClock;

class LimiterTest : public ::testing::Test {
 protected:
  std::shared_ptr<FakeClock> clock = std::make_shared<FakeClock>();
  limiter lim{clock, std::make_shared<base::testing::FixedRandom>()};  // zero jitter

  klapi::HttpHeaders Closing(const std::string& remaining, const std::string& reset) {
    klapi::HttpHeaders h;
    h.Add("RateLimit-Remaining", remaining);
    h.Add("RateLimit-Reset", reset);
    return h;
  }
  // Whole epoch seconds of the fake wall clock, the base for the reset values below.
  int64_t EpochSeconds() { return std::chrono::system_clock::to_time_t(clock->Wall()); }
  void Observe(CallKind kind, const klapi::HttpHeaders& h) { lim.observe(kind, &h, clock->Now(), clock->Wall()); }
};

TEST_F(LimiterTest, TheNinetyFirstReadWaitsWhileWritesPass) {
  base::testing::ScopedLogCapture logs;
  for (int i = 0; i < 90; i++) {
    ASSERT_TRUE(lim.reserve(kindRead).granted);
    clock->Advance(100ms);
  }
  // The oldest grant is 9 s old: 51 s to go, plus the 50 ms slack.
  const Admission refused = lim.reserve(kindRead);
  EXPECT_FALSE(refused.granted);
  EXPECT_EQ(refused.wait, 51s + 50ms);
  // Both write kinds share the writes side, which is still empty here.
  EXPECT_TRUE(lim.reserve(kindWrite).granted);
  EXPECT_TRUE(lim.reserve(kindWriteUnkeyed).granted);

  ASSERT_TRUE(lim.acquire(base::Context::Background(), kindRead).ok());
  // A single sleep of the exact wait is enough for the retried reserve to be granted.
  EXPECT_EQ(clock->Sleeps(), std::vector<Duration>{51s + 50ms});
  EXPECT_EQ(logs->Count("waiting for the public API rate limit window"), 1u);
  auto line = logs->Lines().back();
  EXPECT_EQ(std::get<std::string>(line.Field("calls")->value), "reads");
  // 51.05 s rounds to 51 in the log field.
  EXPECT_EQ(std::get<int64_t>(line.Field("wait_seconds")->value), 51);
}

TEST_F(LimiterTest, AnEntryExactlyOneWindowOldNoLongerCounts) {
  for (int i = 0; i < 20; i++) ASSERT_TRUE(lim.reserve(kindWrite).granted);
  EXPECT_FALSE(lim.reserve(kindWrite).granted);
  // After exactly one window all 20 grants have expired, since pruning uses >=.
  clock->Advance(60s);
  EXPECT_TRUE(lim.reserve(kindWrite).granted);
}

TEST_F(LimiterTest, RateLimitHeadersCloseOneSide) {
  struct Case {
    const char* name;
    std::string remaining;
    std::function<std::string(int64_t)> reset;
    Duration wantWait;  // 0: nothing closed
  };
  // The wanted waits include the 50 ms slack; the cap cases give 60 s window plus 1 s. "30" and
  // "-5" lie in the past as epoch times and close nothing.
  std::vector<Case> cases = {
      {"30 s ahead", "0", [](int64_t now) { return std::to_string(now + 30); }, 30s + 50ms},
      {"one hour ahead is capped", "0", [](int64_t now) { return std::to_string(now + 3600); }, 61s + 50ms},
      {"padded values", " 0 ",
       [](int64_t now) { return std::string(" ").append(std::to_string(now + 10)).append(" "); }, 10s + 50ms},
      {"a delta, not an epoch time", "0", [](int64_t) { return "30"; }, 0s},
      {"negative reset", "0", [](int64_t) { return "-5"; }, 0s},
      {"not an integer", "0", [](int64_t now) { return std::to_string(now + 30) + ".5"; }, 0s},
      {"calls remain", "5", [](int64_t now) { return std::to_string(now + 30); }, 0s},
      {"huge reset saturates", "0", [](int64_t) { return "9223372036854775807"; }, 61s + 50ms},
  };
  for (const auto& tc : cases) {
    // Each case gets a fresh clock and limiter, so closings cannot leak between cases.
    auto clk = std::make_shared<FakeClock>();
    limiter l{clk, std::make_shared<base::testing::FixedRandom>()};
    auto h = Closing(tc.remaining, tc.reset(std::chrono::system_clock::to_time_t(clk->Wall())));
    l.observe(kindRead, &h, clk->Now(), clk->Wall());
    const Admission admission = l.reserve(kindRead);
    if (tc.wantWait == 0s) {
      EXPECT_TRUE(admission.granted) << tc.name;
    } else {
      EXPECT_FALSE(admission.granted) << tc.name;
      EXPECT_EQ(admission.wait, tc.wantWait) << tc.name;
    }
    // A closing observed for reads never affects the writes side.
    EXPECT_TRUE(l.reserve(kindWrite).granted) << tc.name << ": writes stay open";
  }
}

TEST_F(LimiterTest, MissingRemainingClosesNothing) {
  klapi::HttpHeaders h;
  h.Add("RateLimit-Reset", std::to_string(EpochSeconds() + 30));
  Observe(kindRead, h);
  EXPECT_TRUE(lim.reserve(kindRead).granted);
  // Null headers must simply return.
  lim.observe(kindRead, nullptr, clock->Now(), clock->Wall());
}

TEST_F(LimiterTest, WritesCloseOnlyWrites) {
  // An unkeyed write closes the writes side, which keyed writes share, while reads stay open.
  Observe(kindWriteUnkeyed, Closing("0", std::to_string(EpochSeconds() + 20)));
  EXPECT_TRUE(lim.reserve(kindRead).granted);
  EXPECT_FALSE(lim.reserve(kindWrite).granted);
}

TEST_F(LimiterTest, AnEarlierClosingNeverShortensALaterOne) {
  Observe(kindRead, Closing("0", std::to_string(EpochSeconds() + 40)));
  Observe(kindRead, Closing("0", std::to_string(EpochSeconds() + 10)));
  // The 40 s closing survives the later 10 s report.
  EXPECT_EQ(lim.reserve(kindRead).wait, 40s + 50ms);
}

TEST_F(LimiterTest, ShortWaitsDoNotLog) {
  base::testing::ScopedLogCapture logs;
  for (int i = 0; i < 90; i++) ASSERT_TRUE(lim.reserve(kindRead).granted);
  // All 90 grants share one instant; after 59.15 s the wait is 0.85 s plus 50 ms slack, 0.9 s,
  // under the one-second log threshold.
  clock->Advance(59s + 150ms);  // 0.8 s left of the window, plus slack
  ASSERT_TRUE(lim.acquire(base::Context::Background(), kindRead).ok());
  EXPECT_EQ(clock->Sleeps(), std::vector<Duration>{900ms});
  EXPECT_EQ(logs->Lines().size(), 0u);
}

TEST_F(LimiterTest, CancelledWaitReturnsTheContextError) {
  for (int i = 0; i < 20; i++) ASSERT_TRUE(lim.reserve(kindWrite).granted);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  // The context is cancelled before the call, so the first sleep returns its error instead of
  // waiting.
  EXPECT_TRUE(lim.acquire(ctx, kindWrite) == base::Cancelled());
}

TEST_F(LimiterTest, WaitGetsUpToAQuarterOfJitter) {
  limiter l{clock, std::make_shared<base::testing::FixedRandom>(std::vector<uint8_t>{0, 0, 0, 0, 0, 0, 0, 100})};
  for (int i = 0; i < 20; i++) ASSERT_TRUE(l.reserve(kindWrite).granted);
  ASSERT_TRUE(l.acquire(base::Context::Background(), kindWrite).ok());
  // The wait is 60 s plus slack, since all 20 grants share one instant; the fixed random source
  // adds 100 ns of jitter on top.
  EXPECT_EQ(clock->Sleeps(), std::vector<Duration>{60s + 50ms + 100ns});
}

}  // namespace
}  // namespace klclient
