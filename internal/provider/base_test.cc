/*
 * Exercises the shared provider layer: taking the client out of the provider data, reporting a
 * missing client, rewriting errors after a stop request both directly and through the scoped
 * helper, the unavailable-project error, the per-server lock, the per-key counters, the polling
 * configuration and the insisting address read. The address tests build a client over a fake HTTP
 * doer and a fake clock, so every reply is scripted and every request is counted. Log lines are
 * checked through a capture that lives only as long as its test.
 */
#include "internal/provider/base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/testing.h"
#include "internal/klclient/problem.h"
#include "internal/klclient/testing/fake_doer.h"

namespace provider {
namespace {

namespace fw = framework;

// Three cases share one Diagnostics: empty data gives no client and no diagnostic, a ClientPtr
// comes back as the very same pointer, and an int gives one error whose detail names the held type
// in readable form.
TEST(ConfigureClient, TakesTheClientOrNothing) {
  fw::Diagnostics d;
  auto [none, ok] = configureClient(std::any(), d);
  EXPECT_FALSE(ok);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(d.empty());

  // The client is only constructed and compared here, never used for a request, so nothing has to
  // answer at that address.
  auto [client, err] = klclient::New("http://127.0.0.1:9/v1", "token", "ua");
  ASSERT_TRUE(err.ok());
  auto [got, ok2] = configureClient(std::any(ClientPtr(client)), d);
  EXPECT_TRUE(ok2);
  EXPECT_EQ(got, client);
  EXPECT_TRUE(d.empty());

  // The first two cases left d empty, so the one error from this case sits at index 0.
  auto [wrong, ok3] = configureClient(std::any(42), d);
  EXPECT_FALSE(ok3);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.items()[0].summary, "Internal provider error");
  EXPECT_EQ(d.items()[0].detail,
            "The resource was given int instead of the API client. This is a provider bug - please report it.");
}

TEST(RequireClient, ReportsAMissingClient) {
  fw::Diagnostics d;
  EXPECT_FALSE(requireClient(nullptr, d));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.items()[0].severity, fw::Severity::kError);
  EXPECT_EQ(d.items()[0].summary, "The provider is not configured");
}

// The order matters to the checks below: an attribute error, then a warning, then a plain error,
// so the tests can verify that positions survive the rewrite and that the warning passes through
// untouched.
fw::Diagnostics twoErrorsAndAWarning() {
  fw::Diagnostics d;
  d.AddAttributeError(fw::Path::Root("name"), "Could not add the SSH key", "first");
  d.AddWarning("The key was already in the pool", "a warning");
  d.AddError("Could not read the SSH key", "second");
  return d;
}

TEST(ExplainInterrupt, RewritesErrorsOnlyAfterAStop) {
  // Each rewritten detail is this preamble, then the original summary, a newline and the original
  // detail; the first error becomes head + "Could not add the SSH key\nfirst".
  const std::string head =
      "The run was stopped (Ctrl-C or a stop signal) while the provider was waiting for the platform - this is not a "
      "platform failure. Whatever the platform had already accepted it finishes on its own.\nRun terraform plan when "
      "you are ready: it reads the real state and shows what is left to do.\n\nInterrupted step: ";
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Cancelling without a cause stands for a stop request, the only kind of ended context that
  // triggers the rewrite.
  cancel();
  auto d = twoErrorsAndAWarning();
  explainInterrupt(ctx, d);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d.items()[0].summary, "Terraform was interrupted before the platform finished");
  EXPECT_EQ(d.items()[0].detail, head + "Could not add the SSH key\nfirst");
  // The rewritten error no longer carries the attribute path it was added with.
  EXPECT_FALSE(d.items()[0].path.has_value());
  EXPECT_EQ(d.items()[1].severity, fw::Severity::kWarning);
  EXPECT_EQ(d.items()[1].summary, "The key was already in the pool");
  EXPECT_EQ(d.items()[2].detail, head + "Could not read the SSH key\nsecond");

  // Two errors that say the same become one.
  fw::Diagnostics same;
  // The two errors differ only in their paths; once the rewrite drops the paths they become
  // identical, and the duplicate is removed, leaving one.
  same.AddAttributeError(fw::Path::Root("a"), "S", "D");
  same.AddAttributeError(fw::Path::Root("b"), "S", "D");
  explainInterrupt(ctx, same);
  EXPECT_EQ(same.size(), 1u);

  // A deadline, a live context, or no errors: nothing changes.
  auto [dctx, dcancel] = base::WithCancel(base::Context::Background());
  // Cancelling with DeadlineExceeded as the cause stands for a time-out, which must leave the
  // errors as they were.
  dcancel(base::DeadlineExceeded());
  auto kept = twoErrorsAndAWarning();
  explainInterrupt(dctx, kept);
  EXPECT_EQ(kept.items()[0].summary, "Could not add the SSH key");
  auto live = twoErrorsAndAWarning();
  explainInterrupt(base::Context::Background(), live);
  EXPECT_EQ(live.items()[2].summary, "Could not read the SSH key");
  // A stopped context but only warnings: nothing is rewritten.
  fw::Diagnostics warnings;
  warnings.AddWarning("W", "w");
  explainInterrupt(ctx, warnings);
  EXPECT_EQ(warnings.items()[0].summary, "W");
}

// The stop happens after the error was added and while the helper is still alive; the rewrite sees
// it because the context is checked when the scope ends, not when the helper is built.
TEST(ExplainInterrupt, TheScopedFormRunsOnReturn) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  fw::Diagnostics d;
  {
    interruptExplainer explain(ctx, d);
    d.AddError("Could not add the SSH key", "x");
    cancel();
  }
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.items()[0].summary, "Terraform was interrupted before the platform finished");
}

// Builds an error whose detail is an APIError with a status, a code and an optional hint, the
// shape serviceGoneDiag is given in the tests below.
base::Error apiError(int status, std::string code, std::string productHint = "") {
  auto e = std::make_shared<klclient::APIError>();
  e->Status = status;
  e->Code = std::move(code);
  e->ProductHint = std::move(productHint);
  return base::Error::FromDetail(e);
}

// Without a hint the summary speaks of an unavailable project and the detail says resources stay
// in state and quotes the API code; with a hint the summary names a token of another product
// instead.
TEST(ServiceGoneDiag, TellsAGoneProjectFromAnotherProduct) {
  fw::Diagnostics d;
  serviceGoneDiag(d, apiError(404, "not_found"));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.items()[0].summary, "The project is unavailable");
  EXPECT_NE(d.items()[0].detail.find("Resources are NOT removed from state"), std::string::npos);
  EXPECT_NE(d.items()[0].detail.find("kalvora API: not_found"), std::string::npos);

  fw::Diagnostics p;
  serviceGoneDiag(p, apiError(404, "not_found", "This token belongs to an object storage project."));
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p.items()[0].summary, "The token belongs to a project of another product");
}

// Three threads each take server 7's lock 50 times; inside counts current holders and most keeps
// the highest count ever seen, so a final peak of 1 means no two threads were ever inside
// together.
TEST(LockServer, SerialisesWritersOfOneServer) {
  std::atomic<int> inside{0};
  std::atomic<int> most{0};
  auto writer = [&](int64_t id) {
    for (int i = 0; i < 50; i++) {
      auto lock = lockServer(id);
      const int now = ++inside;
      int seen = most.load();
      // Raises most to now only if now is higher; a failed exchange reloads seen and the loop
      // tries again, so concurrent updates cannot lower the peak.
      while (now > seen && !most.compare_exchange_weak(seen, now)) {
      }
      // Yielding while holding the lock gives the other threads a chance to run at the moment a
      // second holder would show up.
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
  std::thread t([&] {
    auto l = lockServer(8);
    other = true;
  });
  t.join();
  EXPECT_TRUE(other.load());
}

// The counters are process-wide and never reset, so the keys are used by this test alone; each key
// starts at 1 and counts on its own.
TEST(NoteProjectSingleton, CountsPerKey) {
  EXPECT_EQ(noteProjectSingleton("test_singleton_a"), 1);
  EXPECT_EQ(noteProjectSingleton("test_singleton_a"), 2);
  EXPECT_EQ(noteProjectSingleton("test_singleton_a"), 3);
  EXPECT_EQ(noteProjectSingleton("test_singleton_b"), 1);
}

// Besides the fixed values, OnAttempt is driven for attempts 1 to 10 and only attempts 5 and 10
// produce a line, the every-fifth rule.
TEST(WaitCfg, PollsAsThePlatformExpectsAndLogsEveryFifthAttempt) {
  base::testing::ScopedLogCapture logs;
  const auto cfg = waitCfg(base::Context::Background());
  EXPECT_EQ(cfg.Timeout, base::Duration(0));
  EXPECT_EQ(cfg.MinInterval, std::chrono::seconds(2));
  EXPECT_EQ(cfg.MaxInterval, std::chrono::seconds(30));
  EXPECT_DOUBLE_EQ(cfg.Multiplier, 1.5);
  EXPECT_EQ(cfg.InitialDelay, std::chrono::seconds(3));
  // No tolerance test of its own: a waiter that tolerates anything must supply one.
  EXPECT_FALSE(static_cast<bool>(cfg.Tolerate));
  EXPECT_EQ(cfg.MaxTolerated, 5);
  for (int64_t attempt = 1; attempt <= 10; attempt++) {
    // Attempt 5 reports 90400 ms (90.4 s, logged as 1m30s) and attempt 10 reports 3723600 ms
    // (3723.6 s, logged as 1h2m4s), so elapsed is rounded to whole seconds.
    cfg.OnAttempt(attempt, attempt == 5 ? std::chrono::milliseconds(90400) : std::chrono::milliseconds(3723600));
  }
  const auto lines = logs->Lines();
  ASSERT_EQ(lines.size(), 2u);
  EXPECT_EQ(lines[0].message, "waiting for the platform");
  EXPECT_EQ(lines[0].level, base::LogLevel::kDebug);
  EXPECT_EQ(std::get<int64_t>(lines[0].Field("attempt")->value), 5);
  EXPECT_EQ(std::get<std::string>(lines[0].Field("elapsed")->value), "1m30s");
  EXPECT_EQ(std::get<std::string>(lines[1].Field("elapsed")->value), "1h2m4s");
}

}  // namespace
}  // namespace provider

namespace provider {
namespace {

// Each test gets a client whose HTTP calls go to the fake doer and whose clock is the fake clock,
// both injected through client options in SetUp.
class IpGetInsistingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto [c, err] = klclient::New("http://fake.invalid/v1", "t", "ua",
                                  {klclient::WithHTTPDoer(doer), klclient::WithClock(clock)});
    ASSERT_TRUE(err.ok());
    client = c;
  }
  std::shared_ptr<klclient::testing::FakeDoer> doer = std::make_shared<klclient::testing::FakeDoer>();
  std::shared_ptr<base::testing::FakeClock> clock = std::make_shared<base::testing::FakeClock>();
  ClientPtr client;
};

// Every request answers 404 ip_not_found: with 6 attempts the doer sees 6 requests, but only 5
// retry lines are logged because no retry follows the last read; the lines number the attempts 1
// to 5 and carry ip 31.
TEST_F(IpGetInsistingTest, AsksAgainOnlyWhileTheAddressIsNotFound) {
  base::testing::ScopedLogCapture logs;
  doer->SetHandler([](const klapi::HttpRequest&) { return klclient::testing::Reply::Problem(404, "ip_not_found"); });
  auto [ip, err] = ipGetInsisting(base::Context::Background(), *client, 31, 6, std::chrono::milliseconds(1));
  EXPECT_FALSE(ip.has_value());
  EXPECT_TRUE(klclient::Gone(err, "ip_not_found"));
  EXPECT_EQ(doer->Count(), 6u);
  const auto lines = logs->Lines();
  ASSERT_EQ(logs->Count("address not found, but it may have hit the attachment window - asking again"), 5u);
  int64_t attempt = 0;
  for (const auto& l : lines) {
    if (l.message != "address not found, but it may have hit the attachment window - asking again") continue;
    EXPECT_EQ(std::get<int64_t>(l.Field("attempt")->value), ++attempt);
    EXPECT_EQ(std::get<int64_t>(l.Field("ip")->value), 31);
  }
}

// A 500 ends the read after a single request; then a scripted 404 followed by a 200 shows that one
// retry reaches the address and returns it.
TEST_F(IpGetInsistingTest, OtherAnswersReturnAtOnce) {
  doer->Push(klclient::testing::Reply::Problem(500, "internal_error"));
  auto [ip, err] = ipGetInsisting(base::Context::Background(), *client, 31, 6, std::chrono::milliseconds(1));
  EXPECT_FALSE(err.ok());
  EXPECT_EQ(doer->Count(), 1u);

  doer->Push(klclient::testing::Reply::Problem(404, "ip_not_found"));
  doer->Push(klclient::testing::Reply::Status(200, R"({"data":{"id":31,"address":"203.0.113.7"}})"));
  auto [found, err2] = ipGetInsisting(base::Context::Background(), *client, 31, 6, std::chrono::milliseconds(1));
  ASSERT_TRUE(err2.ok()) << err2.Message();
  ASSERT_TRUE(found.has_value());
  EXPECT_EQ(found->Id, 31);
}

TEST_F(IpGetInsistingTest, AStopDuringAPauseEndsTheWait) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The handler cancels the context on the request itself, so the stop lands during the 5 s pause
  // after the first 404 and the result is the cancellation, not the not-found error.
  doer->SetHandler([cancel = cancel](const klapi::HttpRequest&) {
    cancel();
    return klclient::testing::Reply::Problem(404, "ip_not_found");
  });
  auto [ip, err] = ipGetInsisting(ctx, *client, 31, 6, std::chrono::seconds(5));
  EXPECT_FALSE(ip.has_value());
  EXPECT_TRUE(err.Is(base::Cancelled()));
}

}  // namespace
}  // namespace provider
