/*
 * Unit tests for the base library: the scope guard, errors with causes and details, cancellable
 * contexts with deadlines, Go-style duration text, saturating arithmetic and the fake clock. Each
 * test builds values only through public functions and checks the results with gtest expectations.
 * Contexts are derived from Background and end either through an explicit cancel or through their
 * deadline. Tests share no state beyond the process-wide Background state and RealClock.
 */
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "base/cleanup.h"
#include "base/clock.h"
#include "base/context.h"
#include "base/duration.h"
#include "base/error.h"
#include "base/testing.h"

namespace base {
namespace {

// A detail whose public text is read on every Message() call, so a test can change it after an
// error was built and see whether the error shows the new text.
class TestDetail : public ErrorDetail {
 public:
  std::string text = "detail";
  std::string Message() const override { return text; }
};

// The guard's callback runs exactly once on every way out of a scope, never
// after Cancel, and at once on Invoke.
TEST(CleanupTest, RunsOnceOnEveryExitUnlessCancelled) {
  int runs = 0;
  // The guard is built first, then the body either returns at once or adds 10, so the count shows
  // which ran: an early exit adds 1, a normal exit adds 11.
  auto leave = [&](bool early) {
    base::Cleanup count([&] { runs++; });
    if (early) return;
    runs += 10;
  };
  // Early return: only the guard runs, so runs goes from 0 to 1; the normal exit below adds 10 and
  // 1 more, giving 12.
  leave(true);
  EXPECT_EQ(runs, 1);
  leave(false);
  EXPECT_EQ(runs, 12);  // the body first, then the guard

  runs = 0;
  {
    base::Cleanup count([&] { runs++; });
    // Cancel and Invoke are rvalue-qualified, hence std::move; the destructor at the closing brace
    // then finds an empty optional and runs nothing.
    std::move(count).Cancel();
  }
  EXPECT_EQ(runs, 0);

  {
    base::Cleanup count([&] { runs++; });
    // Invoke moves the callback out and resets the optional before calling it, so the destructor
    // at the end of the scope sees an empty guard.
    std::move(count).Invoke();
    EXPECT_EQ(runs, 1);
  }
  EXPECT_EQ(runs, 1);  // not again at the end of the scope
}

TEST(CleanupTest, MovedGuardRunsOnceWhereItEndsUp) {
  std::vector<std::string> events;
  {
    base::Cleanup inner([&] { events.push_back("cleanup"); });
    {
      // The move constructor resets the source's optional, so only `moved` holds the callback: it
      // runs when the inner scope ends, and destroying `inner` later does nothing.
      base::Cleanup moved(std::move(inner));
      events.push_back("inner scope ends");
    }
    events.push_back("outer scope ends");
  }
  EXPECT_EQ(events, (std::vector<std::string>{"inner scope ends", "cleanup", "outer scope ends"}));
}

TEST(CleanupTest, CancelsADerivedContext) {
  // Cleanup(cancel) deduces Cleanup<CancelFunc>, which passes the no-argument invocable check
  // through CancelFunc's call operator.
  auto [child, cancel] = WithCancel(Context::Background());
  {
    base::Cleanup cancelLater(cancel);
    EXPECT_TRUE(child.Err().ok());
  }
  // The default cause is the Cancelled() sentinel itself, so Is matches it by node identity.
  EXPECT_TRUE(child.Err().Is(Cancelled()));
}

TEST(ErrorTest, WrapKeepsCauseAndText) {
  Error inner = Error::New("boom");
  // Wrap splits the format at "%w" into text before and after the cause and keeps inner's node as
  // the cause.
  Error outer = Error::Wrap("the request to https://x/v1 failed: %w", inner);
  EXPECT_EQ(outer.Message(), "the request to https://x/v1 failed: boom");
  EXPECT_TRUE(outer.Is(inner));
  // A second New("boom") makes its own node, so walking outer's cause chain finds no pointer equal
  // to it.
  EXPECT_FALSE(outer.Is(Error::New("boom")));  // identity, not text
  // With no "%w", Wrap uses the format plus ": " as the text before the cause, giving "outer:
  // boom".
  EXPECT_EQ(Error::Wrap("outer", inner).Message(), "outer: boom");
  // Rendering is recursive: the inner wrap gives "c: boom", which lands between "a " and " b".
  EXPECT_EQ(Error::Wrap("a %w b", Error::Wrap("c: %w", inner)).Message(), "a c: boom b");
}

TEST(ErrorTest, DetailSharedByReferenceShowsLaterChanges) {
  auto d = std::make_shared<TestDetail>();
  // FromDetail stores the shared pointer, and Message asks the detail each time, so the change
  // made below is visible.
  Error e = Error::Wrap("call: %w", Error::FromDetail(d));
  d->text = "hint\n\ndetail";
  EXPECT_EQ(e.Message(), "call: hint\n\ndetail");
  // As walks outer to inner, casting each node's detail; the wrap node has none, and its cause
  // holds d.
  EXPECT_EQ(e.As<TestDetail>(), d);
  EXPECT_EQ(Error::New("x").As<TestDetail>(), nullptr);
  // A default Error has a null node, which is the success value.
  EXPECT_TRUE(Error().ok());
}

TEST(ContextTest, CancelPropagatesToChildrenNotToDetached) {
  auto [parent, cancel] = WithCancel(Context::Background());
  // The child's own deadline is an hour away, so during the test its Err reflects only the
  // parent's cancellation.
  auto [child, cancel_child] = WithTimeout(parent, std::chrono::hours(1));
  // WithoutCancel builds a state with no parent, so nothing links it to the parent's cancellation.
  Context detached = WithoutCancel(parent);
  int fired = 0;
  auto reg = child.OnCancel([&] { fired++; });
  EXPECT_TRUE(child.Err().ok());
  // The parent swaps out its children list and cancels each live child with the same cause, which
  // runs the child's callback once.
  cancel();
  EXPECT_TRUE(child.Err().Is(Cancelled()));
  EXPECT_TRUE(parent.Err().Is(Cancelled()));
  EXPECT_TRUE(detached.Err().ok());
  EXPECT_EQ(fired, 1);
  // NewChild reads the parent's error under its lock and cancels the new state at once when it is
  // set, so `late` is Done from birth.
  auto [late, c2] = WithCancel(parent);  // born cancelled
  EXPECT_TRUE(late.Done());
}

TEST(ContextTest, ReassignedRegistrationUnregistersTheOldCallback) {
  int old_fired = 0, new_fired = 0;
  {
    auto [ctx, cancel] = WithCancel(Context::Background());
    auto reg = ctx.OnCancel([&] { old_fired++; });
    // Move assignment first hands the old registration to a temporary whose destructor erases the
    // first id, then takes over the second one.
    reg = ctx.OnCancel([&] { new_fired++; });
    // Only the callback still in the map runs, so new_fired becomes 1 and old_fired stays 0.
    cancel();
    // After cancellation the map was swapped out, so erasing the id here finds nothing.
    reg = CallbackRegistration();
  }
  EXPECT_EQ(old_fired, 0);
  EXPECT_EQ(new_fired, 1);
}

TEST(ContextTest, DeadlineEndsWaitsWithDeadlineError) {
  auto [ctx, cancel] = WithTimeout(Context::Background(), std::chrono::milliseconds(20));
  auto start = std::chrono::steady_clock::now();
  // WaitFor waits until the earlier of now plus 10 s and the 20 ms deadline, and returns true
  // because the deadline has passed.
  EXPECT_TRUE(ctx.WaitFor(std::chrono::seconds(10)));
  // The loose 5 s bound still proves the wait did not run to 10 s, while tolerating a slow
  // machine.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(5));
  EXPECT_TRUE(ctx.Err().Is(DeadlineExceeded()));
  // A detached context keeps no deadline, but can get its own.
  auto [bounded, c2] = WithTimeout(WithoutCancel(ctx), std::chrono::seconds(30));
  EXPECT_TRUE(bounded.Err().ok());
  ASSERT_TRUE(bounded.Deadline().has_value());
}

TEST(ContextTest, CancelWakesSleeperOnAnotherThread) {
  auto [ctx, cancel] = WithCancel(Context::Background());
  // The thread holds a copy of the CancelFunc, which shares the context state, and cancels after
  // 10 ms while the main thread sleeps.
  std::thread t([c = cancel] {
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    c();
  });
  // Real::Sleep waits on the context's condition variable; notify_all in Cancel wakes it and it
  // returns ctx.Err(), the Cancelled sentinel.
  Error e = RealClock()->Sleep(ctx, std::chrono::hours(1));
  t.join();
  EXPECT_TRUE(e.Is(Cancelled()));
  // A huge sleep duration must not overflow.
  auto [c3, k3] = WithTimeout(Context::Background(), Duration::max());
  EXPECT_TRUE(c3.Err().ok());
}

TEST(DurationTest, FormatsAsGo) {
  struct Case {
    Duration d;
    const char* want;
  } cases[] = {
      {Duration(0), "0s"},
      {std::chrono::seconds(45), "45s"},
      {std::chrono::seconds(90), "1m30s"},
      {std::chrono::seconds(3605), "1h0m5s"},
      {std::chrono::milliseconds(1500), "1.5s"},
      {std::chrono::milliseconds(300), "300ms"},
      {std::chrono::microseconds(2), "2\xc2\xb5s"},
      {Duration(7), "7ns"},
      {std::chrono::seconds(-90), "-1m30s"},
      {Duration::max(), "2562047h47m16.854775807s"},
  };
  // For example 90 s: the seconds branch writes "30s", then 90/60 = 1 gives "1m", and 1/60 = 0
  // adds no hours, giving "1m30s".
  for (const auto& c : cases) EXPECT_EQ(FormatDuration(c.d), c.want);
}

TEST(DurationTest, ParsesGoSyntax) {
  struct Case {
    const char* text;
    Duration want;
  } good[] = {
      {"30m", std::chrono::minutes(30)},
      {"1h30m", std::chrono::minutes(90)},
      {"1.5h", std::chrono::minutes(90)},
      {"300ms", std::chrono::milliseconds(300)},
      {"0", Duration(0)},
      {"-2s", std::chrono::seconds(-2)},
  };
  for (const auto& c : good) {
    Result<Duration> d = ParseDuration(c.text);
    ASSERT_TRUE(d.ok()) << c.text << ": " << d.error().Message();
    EXPECT_EQ(*d, c.want) << c.text;
  }
  // Rejected: empty text, a number with no unit (only a bare "0" is special-cased), a unit with no
  // number, an unknown unit, a dot with no digits, a total over the int64 limit, and leading or
  // trailing spaces.
  for (const char* bad : {"", "30", "m", "1x", "1.h.", "10000000000h", " 1s", "1s "}) {
    EXPECT_FALSE(ParseDuration(bad).ok()) << bad;
  }
}

TEST(ClockTest, SaturatingArithmetic) {
  // 1e30 s is 1e39 ns, above the int64 maximum, so the result clamps; the negative case clamps to
  // the minimum.
  EXPECT_EQ(SaturatingSeconds(1e30L), Duration::max());
  EXPECT_EQ(SaturatingSeconds(-1e30L), Duration::min());
  EXPECT_EQ(SaturatingSeconds(1.5L), std::chrono::milliseconds(1500));
  EXPECT_EQ(SaturatingAdd(Duration::max(), Duration(1)), Duration::max());
  EXPECT_EQ(SaturatingMul(Duration::max(), 2), Duration::max());
  // The signs differ but the product fits, so -15 comes back unsaturated.
  EXPECT_EQ(SaturatingMul(Duration(-5), 3), Duration(-15));
}

TEST(FakeClockTest, RecordsSleepsAndStopsOnEndedContext) {
  // The checks below expect the fake clock's Now to advance by each completed sleep, and Sleeps to
  // list only the sleeps that ran.
  testing::FakeClock clock;
  auto t0 = clock.Now();
  EXPECT_TRUE(clock.Sleep(Context::Background(), std::chrono::seconds(2)).ok());
  EXPECT_EQ(clock.Now() - t0, std::chrono::seconds(2));
  auto [ctx, cancel] = WithCancel(Context::Background());
  cancel();
  // An ended context makes Sleep return its error without sleeping, so the recorded list keeps one
  // entry.
  EXPECT_TRUE(clock.Sleep(ctx, std::chrono::seconds(2)).Is(Cancelled()));
  EXPECT_EQ(clock.Sleeps().size(), 1u);
}

}  // namespace
}  // namespace base
