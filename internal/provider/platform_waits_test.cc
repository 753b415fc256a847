/*
 * Tests the waiting helpers against a client built on a fake HTTP doer and a fake clock. The tests
 * check the polling settings and the log lines of OnAttempt, how many reads ipGetInsisting makes
 * for each answer, and which task outcomes waitTaskDone turns into success.
 */
#include "internal/provider/platform_waits.h"
#include "internal/provider/client_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/testing.h"
#include "internal/klclient/problem.h"
#include "internal/klclient/testing/fake_doer.h"

namespace provider {
namespace {

namespace fw = framework;

TEST(WaitCfg, PollsAsThePlatformExpectsAndLogsEveryFifthAttempt) {
  base::testing::ScopedLogCapture logs;
  const auto cfg = waitCfg();
  EXPECT_EQ(cfg.Timeout, base::Duration(0));
  EXPECT_EQ(cfg.MinInterval, std::chrono::seconds(2));
  EXPECT_EQ(cfg.MaxInterval, std::chrono::seconds(30));
  EXPECT_DOUBLE_EQ(cfg.Multiplier, 1.5);
  EXPECT_EQ(cfg.InitialDelay, std::chrono::seconds(3));
  // No Tolerate test is set here, so the MaxTolerated limit of 5 applies only when a waiter
  // supplies its own test.
  EXPECT_FALSE(static_cast<bool>(cfg.Tolerate));
  EXPECT_EQ(cfg.MaxTolerated, 5);
  for (int64_t attempt = 1; attempt <= 10; attempt++) {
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

// The client gets the fake doer for its replies and the fake clock that ipGetInsisting pauses on.
// Each test sets replies on the doer and reads its request count.
class IpGetInsistingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto made =
        klclient::New("http://fake.invalid/v1", "t", "ua", {klclient::WithHTTPDoer(doer), klclient::WithClock(clock)});
    ASSERT_TRUE(made.ok());
    client = *made;
  }
  std::shared_ptr<klclient::testing::FakeDoer> doer = std::make_shared<klclient::testing::FakeDoer>();
  std::shared_ptr<base::testing::FakeClock> clock = std::make_shared<base::testing::FakeClock>();
  ClientPtr client;
};

// Every read gets 404 ip_not_found, so all 6 attempts are used. There are 5 "asking again" lines,
// one before each pause, numbered 1 to 5 and each carrying the address ID 31.
TEST_F(IpGetInsistingTest, AsksAgainOnlyWhileTheAddressIsNotFound) {
  base::testing::ScopedLogCapture logs;
  doer->SetHandler([](const klapi::HttpRequest&) { return klclient::testing::Reply::Problem(404, "ip_not_found"); });
  auto ip = ipGetInsisting(base::Context::Background(), *client, 31, 6, std::chrono::milliseconds(1));
  ASSERT_FALSE(ip.ok());
  EXPECT_TRUE(klclient::Gone(ip.error(), "ip_not_found"));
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

// A 500 stops after one read. The second call gets a queued 404 and then a 200, so it pauses once
// and returns the address read on the second try.
TEST_F(IpGetInsistingTest, OtherAnswersReturnAtOnce) {
  doer->Push(klclient::testing::Reply::Problem(500, "internal_error"));
  auto ip = ipGetInsisting(base::Context::Background(), *client, 31, 6, std::chrono::milliseconds(1));
  EXPECT_FALSE(ip.ok());
  EXPECT_EQ(doer->Count(), 1u);

  doer->Push(klclient::testing::Reply::Problem(404, "ip_not_found"));
  doer->Push(klclient::testing::Reply::Status(200, R"({"data":{"id":31,"address":"203.0.113.7"}})"));
  auto found = ipGetInsisting(base::Context::Background(), *client, 31, 6, std::chrono::milliseconds(1));
  ASSERT_TRUE(found.ok()) << found.error().Message();
  ASSERT_TRUE(found->has_value());
  EXPECT_EQ((*found)->Id, 31);
}

TEST_F(IpGetInsistingTest, AStopDuringAPauseEndsTheWait) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The first read cancels the context, so the following 5 s pause ends with the cancellation
  // instead of another read.
  doer->SetHandler([cancel = cancel](const klapi::HttpRequest&) {
    cancel();
    return klclient::testing::Reply::Problem(404, "ip_not_found");
  });
  auto ip = ipGetInsisting(ctx, *client, 31, 6, std::chrono::seconds(5));
  ASSERT_FALSE(ip.ok());
  EXPECT_TRUE(ip.error().Is(base::Cancelled()));
}

// The task waits of the resources share the client's rig.
using WaitTaskDoneTest = IpGetInsistingTest;

TEST_F(WaitTaskDoneTest, AVanishedTaskCountsAsFinishedAndAFailedOneDoesNot) {
  using klclient::testing::Reply;
  klapi::Task task;
  task.Id = "t-1";
  task.Status = klapi::TaskStatus("running");

  // Four 404s in a row: the record is gone, the write counts as done.
  doer->SetHandler([](const klapi::HttpRequest&) { return Reply::Problem(404, "task_not_found"); });
  EXPECT_TRUE(waitTaskDone(base::Context::Background(), *client, task).ok());
  // The test expects four reads before the client's wait reports the task as vanished;
  // waitTaskDone then turns that into success.
  EXPECT_EQ(doer->Count(), 4u);

  doer->SetHandler([](const klapi::HttpRequest&) {
    return Reply::Status(200,
                         R"({"data":{"id":"t-1","status":"failed","is_terminal":true,"error":{"code":"disk_full"}}})");
  });
  const base::Error failed = waitTaskDone(base::Context::Background(), *client, task);
  // A terminal "failed" task is not mapped to success. The error keeps its FailedError type, and
  // its message carries the platform's error code and the task ID.
  ASSERT_NE(failed.As<klclient::wait::FailedError>(), nullptr);
  EXPECT_EQ(failed.Message(),
            "the platform could not complete the operation (disk_full); task ID t-1 - quote it in support requests");

  // A stop ends the wait with the stop, not with a finished write.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The task keeps reporting "running" while the context is cancelled, so the wait can end only
  // through the cancellation.
  doer->SetHandler([cancel = cancel](const klapi::HttpRequest&) {
    cancel();
    return Reply::Status(200, R"({"data":{"id":"t-1","status":"running","is_terminal":false}})");
  });
  const base::Error stopped = waitTaskDone(ctx, *client, task);
  EXPECT_TRUE(stopped.Is(base::Cancelled())) << stopped.Message();
}

}  // namespace
}  // namespace provider
