/*
 * Tests the project backup default in two ways: the write loop called on its own client with a
 * scripted HTTP doer and a fake clock, and the resource driven through a provider harness for
 * plan, destroy, import and read. No test here applies the resource through the engine, because
 * the one-per-project counter lives for the whole process and any apply after the first one would
 * be refused.
 */
#include "internal/provider/project_backup_policy_resource.h"

#include <gtest/gtest.h>

#include "base/random.h"
#include "internal/provider/provider_testing.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

const std::string kType = "kalvora_project_backup_policy";

// Each test gets a freshly configured harness; configuring it must not fail.
class ProjectBackupTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.configure().HasError()); }
  Value obj(bool enabled) { return h.resourceObject(kType, {{"enabled", Value::Bool(enabled)}}); }
  ProviderHarness h;
};

// The write loop on its own client: the apply through the engine counts
// the one-per-project applies of the process (see the singleton test).
class ProjectBackupWriteTest : public ::testing::Test {
 protected:
  // Replies pushed here are handed out in order, one per request, and the requests are kept for
  // checks.
  std::shared_ptr<klclient::testing::FakeDoer> doer = std::make_shared<klclient::testing::FakeDoer>();
  std::shared_ptr<base::testing::FakeClock> clock = std::make_shared<base::testing::FakeClock>();
  // A real random source gives each attempt a different idempotency key, which the key checks rely
  // on; a client that cannot be built comes back as nullptr.
  std::shared_ptr<klclient::Client> client() {
    return klclient::New("http://fake.invalid/v1", "kvt_test", "test",
                         {klclient::WithHTTPDoer(doer), klclient::WithClock(clock),
                          klclient::WithRandom(base::SecureRandom())})  // distinct keys
        .value_or(nullptr);
  }
  // One key per request, in the order the requests were sent.
  std::vector<std::string> keys() const {
    std::vector<std::string> out;
    for (const auto& r : doer->Requests()) out.push_back(r.headers.Get("Idempotency-Key"));
    return out;
  }
};

// Two partial-reach failures and then a success: three requests, two retry pauses, and a new key
// for each attempt.
TEST_F(ProjectBackupWriteTest, RepeatsWhileTheDefaultDidNotReachEveryServer) {
  doer->Push(Reply::Problem(500, "backup_policy_apply_failed"));
  doer->Push(Reply::Problem(500, "backup_policy_apply_failed"));
  doer->Push(Reply::Status(200, data(R"({"enabled":true})")));
  fw::Diagnostics diags;
  const auto got = writeProjectBackupDefault(base::Context::Background(), *client(), true, diags);
  ASSERT_TRUE(got.has_value());
  EXPECT_TRUE(got->Enabled);
  EXPECT_TRUE(diags.empty());
  ASSERT_EQ(doer->Count(), 3u);
  EXPECT_EQ(doer->Last().method, "PUT");
  EXPECT_EQ(doer->Last().body.value_or(""), R"({"enabled":true})");
  // Only pauses of the retry length are counted, so other sleeps of the client do not change the
  // count.
  std::vector<base::Duration> pauses;
  for (auto d : clock->Sleeps()) {
    if (d == kProjectBackupRetryDelay) pauses.push_back(d);
  }
  EXPECT_EQ(pauses.size(), 2u);
  const auto k = keys();
  EXPECT_NE(k[0], k[1]);
  EXPECT_NE(k[1], k[2]);
}

// Three failures use up every attempt; the single error names the count 3 and still carries the
// platform's detail.
TEST_F(ProjectBackupWriteTest, GivesUpAfterThreeAttempts) {
  doer->PushN(3, Reply::Problem(500, "backup_policy_apply_failed", "\"detail\":\"2 servers left\""));
  fw::Diagnostics diags;
  EXPECT_FALSE(writeProjectBackupDefault(base::Context::Background(), *client(), false, diags).has_value());
  EXPECT_EQ(doer->Count(), 3u);
  ASSERT_EQ(errorSummaries(diags),
            std::vector<std::string>{"The default was saved, but it did not reach every server"});
  const auto& d = diags.items()[0].detail;
  // rfind at position 0 checks that the detail starts with this text; the platform's code follows
  // it.
  EXPECT_EQ(d.rfind("The project default itself has been written, but some servers could not be switched even in 3 "
                    "attempts.\n\nIMPORTANT: the next run will NOT show this difference - the project default is "
                    "already saved, and the comparison will decide that everything matched. Check the backups of your "
                    "servers in the client area: those the change did not reach are still as they were and are still "
                    "billed the same way.\n\nkalvora API: backup_policy_apply_failed",
                    0),
            0u)
      << d;
  EXPECT_NE(d.find("2 servers left"), std::string::npos);
}

// A code other than backup_policy_apply_failed is not repeated: one request and the general
// summary.
TEST_F(ProjectBackupWriteTest, OtherFailuresStopAtOnce) {
  doer->Push(Reply::Problem(403, "forbidden", "\"detail\":\"no rights\""));
  fw::Diagnostics diags;
  EXPECT_FALSE(writeProjectBackupDefault(base::Context::Background(), *client(), true, diags).has_value());
  EXPECT_EQ(doer->Count(), 1u);
  ASSERT_EQ(errorSummaries(diags), std::vector<std::string>{"Could not set the project backup default"});
  EXPECT_NE(diags.items()[0].detail.find("no rights"), std::string::npos);
}

// The context is cancelled while the first reply is produced, so the pause after it fails and no
// second request is sent.
TEST_F(ProjectBackupWriteTest, AStopDuringThePauseEndsTheLoop) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  doer->SetHandler([&](const klapi::HttpRequest&) {
    cancel();  // the stop request arrives while the first answer travels
    return Reply::Problem(500, "backup_policy_apply_failed");
  });
  fw::Diagnostics diags;
  EXPECT_FALSE(writeProjectBackupDefault(ctx, *client(), true, diags).has_value());
  EXPECT_EQ(doer->Count(), 1u);
  EXPECT_TRUE(diags.HasError());
}

// Creating with off warns with the switched-off text, off to on warns with the switched-on text,
// and both an unchanged value and an unknown planned value give no diagnostics at all.
TEST_F(ProjectBackupTest, PlanWarnsOnFirstApplyAndOnChangeOnly) {
  auto planned = h.plan(kType, Value(), obj(false));
  ASSERT_FALSE(planned.diagnostics.HasError());
  const auto* off = find(planned.diagnostics,
                         "Backups WILL BE SWITCHED OFF for every server in the project except those with their own "
                         "setting");
  ASSERT_NE(off, nullptr);
  EXPECT_EQ(off->detail.rfind("The change reaches not only future servers but every server you have now that has no "
                              "backup setting of its own - including the ones that are not in this configuration.\n\n"
                              "Every such server stops having backups taken. Those already taken stay.\n\n"
                              "ESPECIALLY ON THE FIRST RUN: ",
                              0),
            0u);
  planned = h.plan(kType, obj(false), obj(true));
  EXPECT_NE(find(planned.diagnostics,
                 "Backups will be switched on for every server in the project except those with their own setting"),
            nullptr);
  EXPECT_TRUE(h.plan(kType, obj(true), obj(true)).diagnostics.empty());
  // An unknown planned value gives no direction, so even a create stays silent.
  EXPECT_TRUE(h.plan(kType, Value(), h.resourceObject(kType, {{"enabled", Value::Unknown(fw::Type::Bool())}}))
                  .diagnostics.empty());
}

// For each prior value, the destroy plan gives just this one warning naming that value, and the
// apply forgets state without a single request.
TEST_F(ProjectBackupTest, DestroyWarnsAndCallsNothing) {
  for (bool on : {true, false}) {
    const auto planned = h.plan(kType, obj(on), Value());
    ASSERT_EQ(planned.diagnostics.items().size(), 1u);
    const auto& w = planned.diagnostics.items()[0];
    EXPECT_EQ(w.summary, "The project default stays as it is");
    EXPECT_NE(w.detail.find(std::string("Backups are currently ") + (on ? "on" : "off") + " by default - "),
              std::string::npos);
    const auto applied = h.apply(kType, obj(on), planned, Value());
    EXPECT_FALSE(applied.diagnostics.HasError());
    EXPECT_TRUE(applied.new_state.IsNull());
  }
  EXPECT_EQ(h.doer->Count(), 0u);
}

// Refused IDs include the empty string, a number, other case and a trailing space; each refusal
// quotes the given ID and sends nothing. A good import reads the live value from the project
// backup-policy path, and a refused read gives the read-failure summary.
TEST_F(ProjectBackupTest, ImportNeedsTheWordProject) {
  for (const char* bad : {"", "1", "Project", "project ", "42"}) {
    const auto out = h.engine.ImportResourceState(base::Context::Background(), kType, bad, {});
    ASSERT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Invalid ID: project backup default"}) << bad;
    EXPECT_NE(out.diagnostics.items()[0].detail.find("Got " + fw::GoQuote(bad) + "."), std::string::npos);
  }
  EXPECT_EQ(h.doer->Count(), 0u);

  h.doer->Push(Reply::Status(200, data(R"({"enabled":true})")));
  auto out = h.engine.ImportResourceState(base::Context::Background(), kType, "project", {});
  ASSERT_FALSE(out.diagnostics.HasError());
  EXPECT_TRUE(out.state.Attr("enabled").Equals(Value::Bool(true)));
  // Import writes nothing named adopted into private state.
  EXPECT_EQ(out.private_state.find("adopted"), std::string::npos);
  EXPECT_NE(h.doer->Last().url.find("/v1/project/backup-policy"), std::string::npos);

  h.doer->Push(Reply::Problem(403, "forbidden"));
  out = h.engine.ImportResourceState(base::Context::Background(), kType, "project", {});
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not read the project backup default"});
}

// A successful read replaces the value; both a 404 and a 400 report an error and leave the prior
// state as it was.
TEST_F(ProjectBackupTest, ReadKeepsTheStateOnFailure) {
  h.doer->Push(Reply::Status(200, data(R"({"enabled":false})")));
  auto out = h.read(kType, obj(true));
  ASSERT_FALSE(out.diagnostics.HasError());
  EXPECT_TRUE(out.new_state.Equals(obj(false)));

  h.doer->Push(Reply::Problem(404, "not_found"));
  out = h.read(kType, obj(true));
  EXPECT_TRUE(out.diagnostics.HasError());
  EXPECT_TRUE(out.new_state.Equals(obj(true)));

  h.doer->Push(Reply::Problem(400, "invalid_request"));
  out = h.read(kType, obj(true));
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not read the project backup default"});
  EXPECT_TRUE(out.new_state.Equals(obj(true)));
}

}  // namespace
}  // namespace provider
