/*
 * Tests wait::For by driving it with scripted probes against a fake clock that records every
 * requested sleep, with a random source chosen per test. Each test checks the recorded sleeps, how
 * many times the probe ran, or the error returned. They cover interval growth, jitter, retry
 * delays, context ends, tolerated errors, failed verdicts and the attempt callback.
 */
#include "internal/klclient/wait.h"

#include <gtest/gtest.h>

#include <deque>

#include "base/testing.h"

namespace klclient::wait {
namespace {

using namespace std::chrono_literals;
using base::Context;
using base::Error;

// The defaults give a pending verdict with no error, no retry delay and no reason, so {} is one
// more pending probe.
struct Step {
  Step(Verdict v = VerdictPending, Error e = Error(), Duration ra = Duration(0), std::string why = "")
      : verdict(v), err(std::move(e)), retry_after(ra), reason(std::move(why)) {}
  Verdict verdict;
  Error err;
  Duration retry_after;
  std::string reason;
};

// A probe that plays a script and counts its calls.
struct Scripted {
  std::deque<Step> steps;
  int calls = 0;
  // The value is the call count, so Done on the tenth call yields 10. An error in the step wins
  // over its verdict, and an empty script keeps answering pending.
  Probe<int> probe() {
    return [this](const Context&) -> base::Result<Outcome<int>> {
      calls++;
      Step s = steps.empty() ? Step{} : steps.front();
      if (!steps.empty()) steps.pop_front();
      Outcome<int> r;
      r.Verdict = s.verdict;
      r.Value = calls;
      r.Reason = s.reason;
      r.RetryAfter = s.retry_after;
      if (!s.err.ok()) return s.err;
      return r;
    };
  }
};

class WaitTest : public ::testing::Test {
 protected:
  std::shared_ptr<base::testing::FakeClock> clock = std::make_shared<base::testing::FakeClock>();
  Env env{clock, std::make_shared<base::testing::FixedRandom>()};  // zero jitter
  Error transient = Error::New("busy");
  // Tolerates only the transient error, up to five in a row.
  Config cfg() {
    Config c;
    c.Tolerate = [this](const Error& e) { return e.Is(transient); };
    c.MaxTolerated = 5;
    return c;
  }
};

// Sleeps: 3 s of initial delay, then 2 s growing by 1.5 each time (3, 4.5, 6.75, 10.125, 15.1875,
// 22.78125 s) until 34.17 s is capped to 30 s. Nine pending probes give nine sleeps after the
// initial one.
TEST_F(WaitTest, ProviderIntervalsGrowToTheCeiling) {
  Scripted s;
  for (int i = 0; i < 9; i++) s.steps.push_back({});
  s.steps.push_back({VerdictDone});
  Config c = cfg();
  c.MinInterval = 2s;
  c.MaxInterval = 30s;
  c.Multiplier = 1.5;
  c.InitialDelay = 3s;
  auto v = For<int>(Context::Background(), c, s.probe(), env);
  ASSERT_TRUE(v.ok()) << v.error().Message();
  EXPECT_EQ(*v, 10);
  std::vector<Duration> want = {3s, 2s, 3s, 4500ms, 6750ms, 10125ms, 15187500us, 22781250us, 30s, 30s};
  EXPECT_EQ(clock->Sleeps(), want);
}

// The leading 0 s is the unset initial delay, still slept. With MaxInterval raised to 2 s, even a
// multiplier of 3 leaves every sleep at 2 s.
TEST_F(WaitTest, DefaultsGiveAConstantTwoSeconds) {
  for (double mult : {0.0, 0.5, 3.0}) {
    auto clk = std::make_shared<base::testing::FakeClock>();
    Scripted s;
    s.steps = {{}, {}, {VerdictDone}};
    Config c;
    c.Multiplier = mult;  // MaxInterval 0 is raised to MinInterval (2 s)
    auto v = For<int>(Context::Background(), c, s.probe(), Env{clk, env.random});
    ASSERT_TRUE(v.ok());
    std::vector<Duration> want = {0s, 2s, 2s};
    EXPECT_EQ(clk->Sleeps(), want) << mult;
  }
}

TEST_F(WaitTest, JitterAddsUpToAQuarter) {
  // Eight 0xff bytes read big-endian, modulo the quarter (1 s).
  Env maxed{clock, std::make_shared<base::testing::FixedRandom>(std::vector<uint8_t>{0xff})};
  Scripted s;
  s.steps = {{}, {VerdictDone}};
  Config c;
  c.MinInterval = 4s;
  (void)For<int>(Context::Background(), c, s.probe(), maxed);
  // UINT64_MAX mod 1e9 ns is the jitter added to the 4 s interval.
  EXPECT_EQ(clock->Sleeps().back(), 4s + Duration(UINT64_MAX % 1000000000ULL));
  EXPECT_EQ(Jitter(base::testing::FailingRandom(), 10s), 0s);
  EXPECT_EQ(Jitter(base::testing::FixedRandom({0xff}), 0s), 0s);
}

// The 10 s hint replaces the first sleep, yet the interval still doubled from 2 s to 4 s, as the
// second sleep shows.
TEST_F(WaitTest, RetryAfterReplacesOneSleepAndTheIntervalStillGrows) {
  Scripted s;
  s.steps = {{VerdictPending, Error(), 10s}, {}, {VerdictDone}};
  Config c;
  c.MinInterval = 2s;
  c.MaxInterval = 30s;
  c.Multiplier = 2;
  (void)For<int>(Context::Background(), c, s.probe(), env);
  std::vector<Duration> want = {0s, 10s, 4s};
  EXPECT_EQ(clock->Sleeps(), want);
}

// The context ends before For starts, so Start's sleep (even one of 0 s) fails and the probe never
// runs. A deadline is rewritten as the time-out and no longer matches DeadlineExceeded; a
// cancellation passes through.
TEST_F(WaitTest, EndedContextMeansNoProbe) {
  struct Case {
    const char* name;
    Error cause;
    Duration initial;
    std::string text;
  };
  for (const auto& tc : std::vector<Case>{
           {"deadline, no initial delay", base::DeadlineExceeded(), 0s, "the wait timed out (0s elapsed)"},
           {"deadline, initial delay", base::DeadlineExceeded(), 3s, "the wait timed out (0s elapsed)"},
           {"cancelled", base::Cancelled(), 0s, "context canceled"},
       }) {
    auto [ctx, cancel] = base::WithCancel(Context::Background());
    cancel(tc.cause);
    Scripted s;
    Config c = cfg();
    c.InitialDelay = tc.initial;
    auto v = For<int>(ctx, c, s.probe(), env);
    EXPECT_EQ(s.calls, 0) << tc.name;
    EXPECT_EQ(v.error().Message(), tc.text) << tc.name;
    if (tc.cause.Is(base::DeadlineExceeded())) {
      EXPECT_TRUE(v.error().Is(ErrWaitTimedOut())) << tc.name;
      EXPECT_FALSE(v.error().Is(base::DeadlineExceeded())) << tc.name;
    } else {
      EXPECT_TRUE(v.error().Is(base::Cancelled())) << tc.name;
    }
  }
}

// Each probe advances the clock and ends the context as a deadline, so the message shows the
// rounded elapsed time: 499 ms rounds down, 500 ms up, and 1 h 5.499 s to 1h0m5s.
TEST_F(WaitTest, ElapsedIsRoundedToWholeSeconds) {
  struct Case {
    Duration spent;
    const char* text;
  };
  for (const auto& tc : std::vector<Case>{
           {499ms, "0s"}, {500ms, "1s"}, {45s + 200ms, "45s"}, {90s, "1m30s"}, {1h + 5s + 499ms, "1h0m5s"}}) {
    auto clk = std::make_shared<base::testing::FakeClock>();
    auto [ctx, cancel] = base::WithCancel(Context::Background());
    Scripted s;
    Probe<int> probe = [&](const Context&) -> base::Result<Outcome<int>> {
      clk->Advance(tc.spent);
      cancel(base::DeadlineExceeded());
      return Error::New("late");
    };
    auto v = For<int>(ctx, cfg(), probe, Env{clk, env.random});
    EXPECT_EQ(v.error().Message(), std::string("the wait timed out (") + tc.text + " elapsed)");
  }
}

// Tolerate refuses the probe's error, yet JudgeError reports the time-out because the deadline has
// passed.
TEST_F(WaitTest, ProbeErrorAfterTheDeadlineIsTheTimeOut) {
  auto [ctx, cancel] = base::WithCancel(Context::Background());
  Probe<int> probe = [&](const Context&) -> base::Result<Outcome<int>> {
    cancel(base::DeadlineExceeded());
    return Error::New("not tolerated at all");
  };
  auto v = For<int>(ctx, Config{}, probe, env);
  EXPECT_TRUE(v.error().Is(ErrWaitTimedOut()));
}

// The probe stays pending with 10 ms intervals, so only the 30 ms time-out can end the wait,
// during a real sleep.
TEST_F(WaitTest, TimeoutBoundsTheWait) {
  Config c;
  c.Timeout = 30ms;
  c.MinInterval = 10ms;
  Env real;  // real sleeps: the deadline must end one
  Probe<int> probe = [](const Context&) -> base::Result<Outcome<int>> { return Outcome<int>{}; };
  auto v = For<int>(Context::Background(), c, probe, real);
  EXPECT_TRUE(v.error().Is(ErrWaitTimedOut())) << v.error().Message();
}

// The second case takes 12 calls: five tolerated errors, a pending verdict that resets the count,
// five more tolerated errors, then Done. Without the reset, the sixth error would end the wait, as
// in the first case.
TEST_F(WaitTest, ToleratedErrors) {
  Error other = Error::New("other");
  struct Case {
    const char* name;
    std::deque<Step> steps;
    bool tolerate;
    int64_t max;
    Error want;  // empty: success
    int calls;
  };
  std::vector<Case> cases = {
      {"sixth tolerable error is returned",
       {{VerdictPending, transient},
        {VerdictPending, transient},
        {VerdictPending, transient},
        {VerdictPending, transient},
        {VerdictPending, transient},
        {VerdictPending, transient}},
       true,
       5,
       transient,
       6},
      {"a pending verdict restarts the count",
       {{VerdictPending, transient},
        {VerdictPending, transient},
        {VerdictPending, transient},
        {VerdictPending, transient},
        {VerdictPending, transient},
        {VerdictPending},
        {VerdictPending, transient},
        {VerdictPending, transient},
        {VerdictPending, transient},
        {VerdictPending, transient},
        {VerdictPending, transient},
        {VerdictDone}},
       true,
       5,
       Error(),
       12},
      {"done after tolerated errors", {{VerdictPending, transient}, {VerdictDone}}, true, 5, Error(), 2},
      {"max 0 tolerates nothing", {{VerdictPending, transient}}, true, 0, transient, 1},
      {"no Tolerate tolerates nothing", {{VerdictPending, transient}}, false, 5, transient, 1},
      {"an error Tolerate refuses ends the wait", {{VerdictPending, other}}, true, 5, other, 1},
  };
  for (auto& tc : cases) {
    Scripted s;
    s.steps = tc.steps;
    Config c = cfg();
    if (!tc.tolerate) c.Tolerate = nullptr;
    c.MaxTolerated = tc.max;
    auto v = For<int>(Context::Background(), c, s.probe(), env);
    // An empty want means success, whose error compares equal to Error().
    EXPECT_TRUE(v.error() == tc.want) << tc.name << ": " << v.error().Message();
    EXPECT_EQ(s.calls, tc.calls) << tc.name;
  }
}

// An empty reason keeps Reason empty but gives the default message.
TEST_F(WaitTest, FailedVerdict) {
  for (auto [reason, text] : std::vector<std::pair<std::string, std::string>>{
           {"", "the operation did not succeed"}, {"the server status is error", "the server status is error"}}) {
    Scripted s;
    s.steps = {{VerdictFailed, Error(), 0s, reason}};
    auto got = For<int>(Context::Background(), cfg(), s.probe(), env);
    ASSERT_FALSE(got.ok());
    const Error& err = got.error();
    ASSERT_NE(err.As<FailedError>(), nullptr);
    EXPECT_EQ(err.As<FailedError>()->Reason, reason);
    EXPECT_EQ(err.Message(), text);
  }
}

// Elapsed includes the 3 s initial delay: attempt 1 sees 3 s, and attempt 2 sees 5 s after a
// further 2 s default interval.
TEST_F(WaitTest, OnAttemptSeesElapsedIncludingInitialDelay) {
  std::vector<std::pair<int64_t, Duration>> seen;
  Scripted s;
  s.steps = {{}, {VerdictDone}};
  Config c;
  c.InitialDelay = 3s;
  c.OnAttempt = [&](int64_t a, Duration e) { seen.emplace_back(a, e); };
  (void)For<int>(Context::Background(), c, s.probe(), env);
  std::vector<std::pair<int64_t, Duration>> want = {{1, 3s}, {2, 5s}};
  EXPECT_EQ(seen, want);
}

}  // namespace
}  // namespace klclient::wait
