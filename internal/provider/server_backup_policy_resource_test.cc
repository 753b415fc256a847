/*
 * Unit tests for the kalvora_server_backup_policy resource, driven through a ProviderHarness whose
 * engine runs validation, plan, apply, read and import, and whose doer answers in place of the
 * HTTP API. Each test first pushes the replies the resource will receive, in the order its
 * requests are made, then checks the request method, URL and body with Last and the number of
 * requests with Count. Plans and applies are built from whole resource objects, and state() gives
 * the usual prior state for server 42. The cases cover configuration checks, the schedule ordering
 * helpers, which planned values become unknown, the warnings, write failures by API error code,
 * the confirming read, import and the order of the write locks.
 */
#include "internal/provider/server_backup_policy_resource.h"

#include <gtest/gtest.h>

#include <thread>

#include "internal/provider/process_locks.h"
#include "internal/provider/provider_testing.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

// The resource type name that every harness call and resource object uses.
const std::string kType = "kalvora_server_backup_policy";

// A known set of strings with the given elements, the shape of days and times.
Value strSet(std::vector<std::string> items) {
  std::vector<Value> v;
  for (auto& s : items) v.push_back(Value::String(s));
  return Value::Set(fw::Type::String(), std::move(v));
}
// Typed null and unknown values, so a state or config can leave days, times, hour and minute unset
// or not yet known; integer attributes use the Number type in these tests.
Value nullSet() { return Value::Null(fw::Type::Set(fw::Type::String())); }
Value unknownSet() { return Value::Unknown(fw::Type::Set(fw::Type::String())); }
Value nullInt() { return Value::Null(fw::Type::Number()); }

// Every test starts from a configured provider; SetUp stops the test at once if configuring
// reports an error.
class BackupPolicyTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.configure().HasError()); }

  // Builds a resource object of kType from attribute values.
  Value obj(std::map<std::string, Value> attrs) { return h.resourceObject(kType, std::move(attrs)); }

  // A state as the platform left it: days mon and thu, 03:00, 7 kept.
  Value state(bool enabled, Value days = strSet({"mon", "thu"}), Value times = strSet({"03:00"}),
              Value hour = Value::Int(3), Value minute = Value::Int(0)) {
    // server_id is fixed at 42, the id that the expected URLs and warning texts name.
    return obj({{"server_id", Value::Int(42)},
                {"enabled", Value::Bool(enabled)},
                {"days", days},
                {"times", times},
                {"hour", hour},
                {"minute", minute},
                {"keep", Value::Int(7)}});
  }

  // Runs config validation alone through the engine, on a config built with obj.
  fw::Diagnostics validate(const Value& config) {
    return h.engine.ValidateResourceConfig(base::Context::Background(), kType, config, {});
  }

  ProviderHarness h;
};

// Each case is a partial config and whether it must validate; the loop adds server_id 42 and
// enabled true to all of them.
TEST_F(BackupPolicyTest, ConfigurationChecks) {
  struct Case {
    const char* name;
    std::map<std::string, Value> attrs;
    bool ok;
  };
  const Case cases[] = {
      {"times alone", {{"times", strSet({"03:00", "15:00"})}}, true},
      {"hour and minute", {{"hour", Value::Int(23)}, {"minute", Value::Int(59)}}, true},
      {"times with hour", {{"times", strSet({"03:00"})}, {"hour", Value::Int(3)}}, false},
      {"times with minute", {{"times", strSet({"03:00"})}, {"minute", Value::Int(0)}}, false},
      {"time without leading zero", {{"times", strSet({"3:00"})}}, false},
      {"hour 24", {{"times", strSet({"24:00"})}}, false},
      {"five times", {{"times", strSet({"00:00", "04:00", "08:00", "12:00", "16:00"})}}, false},
      {"no times", {{"times", strSet({})}}, false},
      {"a day of the week", {{"days", strSet({"sun", "mon"})}}, true},
      {"an unknown day", {{"days", strSet({"monday"})}}, false},
      {"a capitalised day", {{"days", strSet({"Mon"})}}, false},
      {"no days", {{"days", strSet({})}}, false},
      {"hour out of range", {{"hour", Value::Int(24)}}, false},
      {"minute out of range", {{"minute", Value::Int(60)}}, false},
      {"server id zero", {{"server_id", Value::Int(0)}}, false},
      {"keep set", {{"keep", Value::Int(3)}}, false},
  };
  for (const auto& c : cases) {
    auto attrs = c.attrs;
    // emplace does not overwrite, so a case that sets server_id itself ("server id zero") keeps
    // its own value; only missing keys get the defaults.
    attrs.emplace("server_id", Value::Int(42));
    attrs.emplace("enabled", Value::Bool(true));
    const auto diags = validate(obj(attrs));
    EXPECT_EQ(!diags.HasError(), c.ok) << c.name;
  }
  // A time without a leading zero must be refused with the explanatory text, checked on the first
  // diagnostic.
  const auto diags =
      validate(obj({{"server_id", Value::Int(42)}, {"enabled", Value::Bool(true)}, {"times", strSet({"3:00"})}}));
  ASSERT_TRUE(diags.HasError());
  EXPECT_NE(diags.items()[0].detail.find("must be a time of day HH:MM with leading zeros, for example 03:00"),
            std::string::npos)
      << diags.items()[0].detail;
}

// Days follow the week and names outside it go last in text order: sun, mon, zzz, wed, aaa becomes
// mon, wed, sun, aaa, zzz. stringSetValues gives nothing for null and unknown sets and drops
// unknown elements.
TEST_F(BackupPolicyTest, SortsTheScheduleForTheRequest) {
  EXPECT_EQ(sortedBackupDays({"sun", "mon", "zzz", "wed", "aaa"}),
            (std::vector<std::string>{"mon", "wed", "sun", "aaa", "zzz"}));
  EXPECT_EQ(sortedBackupTimes({"15:00", "03:00", "09:30"}), (std::vector<std::string>{"03:00", "09:30", "15:00"}));
  EXPECT_TRUE(stringSetValues(nullSet()).empty());
  EXPECT_TRUE(stringSetValues(unknownSet()).empty());
  EXPECT_EQ(stringSetValues(Value::Set(fw::Type::String(), {Value::String("a"), Value::Unknown(fw::Type::String())})),
            (std::vector<std::string>{"a"}));
}

TEST_F(BackupPolicyTest, FirstApplySendsOnlyWhatIsConfiguredInOrder) {
  const Value cfg = obj({{"server_id", Value::Int(42)},
                         {"enabled", Value::Bool(true)},
                         {"days", strSet({"sun", "mon"})},
                         {"times", strSet({"15:00", "03:00"})}});
  // A plan with no prior state (Value()) is a create; hour and minute are not configured, enabled
  // is true and nothing came before, so the platform picks them and they plan as unknown.
  const auto planned = h.plan(kType, Value(), cfg);
  ASSERT_FALSE(planned.diagnostics.HasError());
  EXPECT_TRUE(planned.planned_state.Attr("hour").IsUnknown());
  const auto* warn = find(planned.diagnostics, "Backups will be switched on");
  ASSERT_NE(warn, nullptr);
  EXPECT_EQ(warn->detail,
            "If backups are currently off for server 42, they will be switched on and will start being "
            "billed.");

  // The answer also carries hour 3, minute 0, keep 7 and a timezone; the state takes hour, minute
  // and keep from it.
  h.doer->Push(Reply::Status(200, data(R"({"enabled":true,"days":["mon","sun"],"times":["03:00","15:00"],)"
                                       R"("hour":3,"minute":0,"keep":7,"timezone":"Europe/Warsaw"})")));
  const auto applied = h.apply(kType, Value(), planned, cfg);
  ASSERT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].detail;
  const auto req = h.doer->Last();
  EXPECT_EQ(req.method, "PUT");
  EXPECT_NE(req.url.find("/v1/servers/42/backup-policy"), std::string::npos);
  // The body holds only the configured attributes: days sent as mon, sun after sorting, times
  // ascending, and the unknown hour and minute left out.
  EXPECT_EQ(req.body.value_or(""), R"({"days":["mon","sun"],"enabled":true,"times":["03:00","15:00"]})");
  // The expected state is state(true) with the answer's days and times; the timezone has no field
  // in the model, so it does not appear.
  EXPECT_TRUE(applied.new_state.Equals(state(true, strSet({"mon", "sun"}), strSet({"03:00", "15:00"}))));
  // A created policy carries an empty private state, unlike an imported one, which is marked
  // adopted.
  EXPECT_EQ(applied.private_state, "");
}

TEST_F(BackupPolicyTest, SwitchingOffSendsOnlyTheSwitchAndKeepsTheSchedule) {
  const Value prior = state(true);
  const Value cfg = obj({{"server_id", Value::Int(42)}, {"enabled", Value::Bool(false)}});
  const auto planned = h.plan(kType, prior, cfg);
  ASSERT_FALSE(planned.diagnostics.HasError());
  // Switching off plans the schedule equal to the prior one, not unknown.
  for (const char* a : {"days", "times", "hour", "minute"}) {
    EXPECT_TRUE(planned.planned_state.Attr(a).Equals(prior.Attr(a))) << a;
  }
  const auto* warn = find(planned.diagnostics, "Backups will stop being taken");
  ASSERT_NE(warn, nullptr);
  EXPECT_EQ(warn->detail,
            "Backups are being switched off for server 42: billing stops, backups already taken stay, "
            "and the days and the hour are kept until you switch them back on.");

  h.doer->Push(Reply::Status(
      200, data(R"({"enabled":false,"days":["mon","thu"],"times":["03:00"],"hour":3,"minute":0,"keep":7})")));
  const auto applied = h.apply(kType, prior, planned, cfg);
  ASSERT_FALSE(applied.diagnostics.HasError());
  // Only the switch is sent although the schedule is in state.
  EXPECT_EQ(h.doer->Last().body.value_or(""), R"({"enabled":false})");
  EXPECT_TRUE(applied.new_state.Equals(state(false)));

  // Switching back on warns about the bill; an unchanged switch says nothing.
  const Value on = obj({{"server_id", Value::Int(42)}, {"enabled", Value::Bool(true)}});
  // Planning enabled true from the switched-off state warns about billing; replanning the same off
  // config gives no diagnostics at all.
  EXPECT_NE(find(h.plan(kType, applied.new_state, on).diagnostics, "Backups will start being billed"), nullptr);
  EXPECT_TRUE(h.plan(kType, applied.new_state, cfg).diagnostics.empty());
}

TEST_F(BackupPolicyTest, ValuesThePlatformPicksAreUnknownInThePlan) {
  // Switching on a server whose state has no schedule: the platform picks.
  const Value prior = state(false, nullSet(), nullSet(), nullInt(), nullInt());
  const Value on = obj({{"server_id", Value::Int(42)}, {"enabled", Value::Bool(true)}});
  auto planned = h.plan(kType, prior, on);
  ASSERT_FALSE(planned.diagnostics.HasError());
  // All four schedule attributes plan unknown: none is configured, backups switch on, and state
  // holds no value for them.
  for (const char* a : {"days", "times", "hour", "minute"}) EXPECT_TRUE(planned.planned_state.Attr(a).IsUnknown()) << a;

  h.doer->Push(Reply::Status(200, data(R"({"enabled":true,"days":["mon","tue","wed","thu","fri","sat","sun"],)"
                                       R"("times":["01:00"],"hour":1,"minute":0,"keep":7})")));
  const auto applied = h.apply(kType, prior, planned, on);
  ASSERT_FALSE(applied.diagnostics.HasError());
  // Unknown planned values are not sent, so the request carries only the switch.
  EXPECT_EQ(h.doer->Last().body.value_or(""), R"({"enabled":true})");
  EXPECT_TRUE(applied.new_state.Attr("hour").Equals(Value::Int(1)));

  // With a schedule in state, switching on keeps it.
  planned = h.plan(kType, state(false), on);
  for (const char* a : {"days", "times", "hour", "minute"}) {
    EXPECT_TRUE(planned.planned_state.Attr(a).Equals(state(false).Attr(a))) << a;
  }
  // Switched off, nothing appears.
  const Value off = obj({{"server_id", Value::Int(42)}, {"enabled", Value::Bool(false)}});
  // With enabled false in the config no schedule may appear, so the null prior values stay null in
  // the plan.
  planned = h.plan(kType, state(true, nullSet(), nullSet(), nullInt(), nullInt()), off);
  EXPECT_TRUE(planned.planned_state.Attr("days").IsNull());
  EXPECT_TRUE(planned.planned_state.Attr("hour").IsNull());
}

TEST_F(BackupPolicyTest, HourAndMinuteFollowTheFirstTimeAndTheReverse) {
  const Value prior = state(true);
  struct Case {
    const char* name;
    std::map<std::string, Value> config;
    std::vector<std::string> unknown;
  };
  // Each case lists the attributes that must plan unknown; every other must be known. Changed
  // times make hour and minute unknown, a changed hour or minute makes times unknown, an unknown
  // configured value is itself unknown, and values equal to the prior ones, or left out, change
  // nothing.
  const Case cases[] = {
      {"times changed", {{"times", strSet({"04:00"})}}, {"hour", "minute"}},
      {"times unknown", {{"times", unknownSet()}}, {"hour", "minute", "times"}},
      {"times as before", {{"times", strSet({"03:00"})}}, {}},
      {"times removed", {}, {}},
      {"hour changed", {{"hour", Value::Int(4)}}, {"times"}},
      {"minute changed", {{"minute", Value::Int(30)}}, {"times"}},
      {"hour unknown", {{"hour", Value::Unknown(fw::Type::Number())}}, {"times", "hour"}},
      {"hour as before", {{"hour", Value::Int(3)}, {"minute", Value::Int(0)}}, {}},
  };
  for (const auto& c : cases) {
    auto attrs = c.config;
    attrs.emplace("server_id", Value::Int(42));
    attrs.emplace("enabled", Value::Bool(true));
    const auto planned = h.plan(kType, prior, obj(attrs));
    ASSERT_FALSE(planned.diagnostics.HasError()) << c.name;
    for (const char* a : {"days", "times", "hour", "minute"}) {
      const bool want = std::find(c.unknown.begin(), c.unknown.end(), a) != c.unknown.end();
      EXPECT_EQ(planned.planned_state.Attr(a).IsUnknown(), want) << c.name << ": " << a;
    }
  }
  // A prior state without an hour: a configured hour makes times unknown.
  const auto planned =
      h.plan(kType, state(true, strSet({"mon"}), strSet({"03:00"}), nullInt(), nullInt()),
             obj({{"server_id", Value::Int(42)}, {"enabled", Value::Bool(true)}, {"hour", Value::Int(3)}}));
  EXPECT_TRUE(planned.planned_state.Attr("times").IsUnknown());
}

TEST_F(BackupPolicyTest, ServerIDChangeReplacesAndUnknownServerIsThisServer) {
  // Changing server_id from 42 to 43 marks exactly one path for replacement.
  const auto planned = h.plan(kType, state(true), obj({{"server_id", Value::Int(43)}, {"enabled", Value::Bool(true)}}));
  ASSERT_EQ(planned.requires_replace.size(), 1u);

  // With the server id unknown at plan time, the warning cannot name a server and says "this
  // server".
  const auto first =
      h.plan(kType, Value(), obj({{"server_id", Value::Unknown(fw::Type::Number())}, {"enabled", Value::Bool(false)}}));
  const auto* warn = find(first.diagnostics, "Backups will be switched off");
  ASSERT_NE(warn, nullptr);
  EXPECT_EQ(warn->detail,
            "If backups are currently on for this server, they WILL BE SWITCHED OFF: no new ones will "
            "be taken. Those already taken stay, and the days and the hour are kept.");
}

TEST_F(BackupPolicyTest, DestroyWarnsAndCallsNothing) {
  for (bool enabled : {true, false}) {
    const auto planned = h.plan(kType, state(enabled), Value());
    ASSERT_FALSE(planned.diagnostics.HasError());
    // Exactly one warning per destroy plan, its text chosen by whether backups are on in state.
    ASSERT_EQ(planned.diagnostics.items().size(), 1u);
    const auto& w = planned.diagnostics.items()[0];
    EXPECT_EQ(w.severity, fw::Severity::kWarning);
    if (enabled) {
      EXPECT_EQ(w.summary, "Backups keep being taken and keep being billed");
      // rfind(prefix, 0) == 0 holds only when the detail starts with the prefix.
      EXPECT_EQ(w.detail.rfind("Removing this resource from state changes nothing on the platform: server 42 always "
                               "has a policy",
                               0),
                0u);
    } else {
      EXPECT_EQ(w.summary, "The policy stays on the server as it is");
      EXPECT_EQ(w.detail,
                "Removing this resource from state changes nothing on the platform. Backups for server 42 "
                "are currently off - they stay that way.");
    }
    const auto applied = h.apply(kType, state(enabled), planned, Value());
    EXPECT_FALSE(applied.diagnostics.HasError());
    EXPECT_TRUE(applied.new_state.IsNull());
  }
  // Count stays zero across both destroys: neither plan nor apply sent a request.
  EXPECT_EQ(h.doer->Count(), 0u);
}

TEST_F(BackupPolicyTest, WriteFailuresAreDiagnosedByCode) {
  struct Case {
    const char* code;
    const char* summary;
    const char* detailStart;
  };
  // Each code has its own summary and detail start; server_not_found gets the generic summary, and
  // its empty detailStart always matches because rfind("", 0) is 0.
  const Case cases[] = {
      {"backups_disabled", "Backups are switched off for this server", "The action requires backups"},
      {"backup_schedule_exists", "The server already has a backup schedule", "A server has exactly one schedule."},
      {"backup_times_too_close", "Backup times are too close", "The times of a day must be at least 120 minutes"},
      {"server_type_not_supported", "The platform does not manage this for this server", "The refusal below"},
      {"backup_policy_apply_failed", "The platform did not finish applying the policy change", "The request itself"},
      {"backup_schedule_multiple_times", "The server takes backups at several times a day", "hour and minute set"},
      {"server_not_found", "Could not set the backup policy", ""},
  };
  const Value prior = state(true);
  const Value cfg = obj({{"server_id", Value::Int(42)}, {"enabled", Value::Bool(true)}, {"hour", Value::Int(5)}});
  // One plan serves every case; each apply consumes one pushed reply.
  const auto planned = h.plan(kType, prior, cfg);
  for (const auto& c : cases) {
    // The problem reply carries the code and an extra detail field, whose text must reach the
    // diagnostic detail.
    h.doer->Push(Reply::Problem(422, c.code, "\"detail\":\"refused here\""));
    const auto applied = h.apply(kType, prior, planned, cfg);
    ASSERT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{c.summary}) << c.code;
    const auto& d = applied.diagnostics.items()[0].detail;
    EXPECT_EQ(d.rfind(c.detailStart, 0), 0u) << d;
    EXPECT_NE(d.find("refused here"), std::string::npos) << d;
    EXPECT_TRUE(applied.new_state.Equals(prior)) << c.code;  // the prior state stands
  }
  // A busy server is retried by the client with the same request.
  h.doer->Push(Reply::Problem(409, "server_busy").Header("Retry-After", "1"));
  h.doer->Push(Reply::Status(200, data(R"({"enabled":true,"times":["05:00"],"hour":5,"minute":0,"keep":7})")));
  const size_t before = h.doer->Count();
  const auto applied = h.apply(kType, prior, planned, cfg);
  ASSERT_FALSE(applied.diagnostics.HasError());
  EXPECT_EQ(h.doer->Count() - before, 2u);
  // Only configured values are sent: minute keeps its prior value in the plan but is not in the
  // body.
  EXPECT_EQ(h.doer->Last().body.value_or(""), R"({"enabled":true,"hour":5})");
}

TEST_F(BackupPolicyTest, AnswerWithoutScheduleGivesNulls) {
  backupPolicyModel m;
  klapi::BackupPolicy p;
  p.Enabled = false;
  p.Keep = 3;
  p.Times = std::vector<std::string>{};
  // An empty times list and absent days become null, as do hour and minute; server id and keep
  // come through.
  applyBackupPolicy(m, p, 9);
  EXPECT_EQ(m.ServerID.ValueInt64(), 9);
  EXPECT_TRUE(m.Hour.IsNull());
  EXPECT_TRUE(m.Minute.IsNull());
  EXPECT_TRUE(m.Times.IsNull());
  EXPECT_TRUE(m.Days.IsNull());
  EXPECT_EQ(m.Keep.ValueInt64(), 3);
}

TEST_F(BackupPolicyTest, ReadConfirmsAMissingServerBeforeDroppingTheState) {
  // The server is gone too: the resource leaves state.
  h.doer->Push(Reply::Problem(404, "server_not_found"));
  h.doer->Push(Reply::Problem(404, "server_not_found"));
  auto out = h.read(kType, state(true));
  EXPECT_FALSE(out.diagnostics.HasError());
  EXPECT_TRUE(out.new_state.IsNull());
  // The last request went to the server's own URL, the confirming read.
  EXPECT_NE(h.doer->Last().url.find("/v1/servers/42"), std::string::npos);

  // The server reads fine: kept, with the error.
  h.doer->Push(Reply::Problem(404, "server_not_found", "\"detail\":\"policy says no\""));
  h.doer->Push(Reply::Status(200, data(R"({"id":42,"name":"web","status":"running"})")));
  out = h.read(kType, state(true));
  ASSERT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not read the backup policy"});
  EXPECT_EQ(out.diagnostics.items()[0].detail.rfind("The platform answered that the server was not found, but the "
                                                    "server itself reads fine.",
                                                    0),
            0u);
  EXPECT_TRUE(out.new_state.Equals(state(true)));

  // The confirming read fails otherwise: kept, and the detail does not
  // claim the server reads fine.
  h.doer->Push(Reply::Problem(404, "server_not_found"));
  h.doer->Push(Reply::Problem(403, "forbidden"));
  out = h.read(kType, state(true));
  ASSERT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not read the backup policy"});
  EXPECT_EQ(out.diagnostics.items()[0].detail.find("reads fine"), std::string::npos);
  EXPECT_TRUE(out.new_state.Equals(state(true)));

  // The whole project is unavailable: kept, with the project error.
  h.doer->Push(Reply::Problem(404, "not_found"));
  out = h.read(kType, state(true));
  EXPECT_TRUE(out.diagnostics.HasError());
  EXPECT_TRUE(out.new_state.Equals(state(true)));

  // A read that works refreshes the state from the answer.
  h.doer->Push(Reply::Status(200, data(R"({"enabled":false,"days":["fri"],"times":["22:15"],"hour":22,)"
                                       R"("minute":15,"keep":14})")));
  out = h.read(kType, state(true));
  ASSERT_FALSE(out.diagnostics.HasError());
  EXPECT_TRUE(out.new_state.Equals(obj({{"server_id", Value::Int(42)},
                                        {"enabled", Value::Bool(false)},
                                        {"days", strSet({"fri"})},
                                        {"times", strSet({"22:15"})},
                                        {"hour", Value::Int(22)},
                                        {"minute", Value::Int(15)},
                                        {"keep", Value::Int(14)}})));
}

TEST_F(BackupPolicyTest, ImportTakesTheServerIDAndMarksAdopted) {
  // The import id is taken as the server id; empty, zero, negative, non-numeric and comma-joined
  // ids all fail with the same summary, and no import sends a request.
  auto out = h.engine.ImportResourceState(base::Context::Background(), kType, "42", {});
  ASSERT_FALSE(out.diagnostics.HasError());
  EXPECT_TRUE(out.state.Attr("server_id").Equals(Value::Int(42)));
  EXPECT_NE(out.private_state.find("adopted"), std::string::npos);
  for (const char* bad : {"", "0", "-4", "web", "42,1"}) {
    out = h.engine.ImportResourceState(base::Context::Background(), kType, bad, {});
    ASSERT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Invalid ID: server backup policy"}) << bad;
  }
  EXPECT_EQ(h.doer->Count(), 0u);
}

TEST_F(BackupPolicyTest, WriteWaitsForTheBackupLockThenTheServerLock) {
  const Value cfg = obj({{"server_id", Value::Int(42)}, {"enabled", Value::Bool(false)}});
  const auto planned = h.plan(kType, state(true), cfg);
  h.doer->Push(Reply::Status(200, data(R"({"enabled":false,"keep":7})")));

  // Holding the backup-write lock here keeps the writer from reaching its request.
  auto backupLock = lockBackupWrites();
  fw::ApplyOutput applied;
  std::thread writer([&] { applied = h.apply(kType, state(true), planned, cfg); });
  // The pause gives the writer time to send its request were it not held; a count of 0 shows it
  // waits.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(h.doer->Count(), 0u);  // held back by the backup-write lock
  // While the writer waits for the backup lock, the server lock is free.
  { auto serverLock = lockServer(42); }
  backupLock.unlock();
  writer.join();
  EXPECT_FALSE(applied.diagnostics.HasError());
  EXPECT_EQ(h.doer->Count(), 1u);
  // Both locks are free again.
  {
    auto b = lockBackupWrites();
    auto s = lockServer(42);
  }
}

}  // namespace
}  // namespace provider
