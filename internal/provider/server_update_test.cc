// In-place change of kalvora_server: the pure helpers, and whole updates
// through the framework's engine against a small stateful platform.
#include <gtest/gtest.h>

#include <limits>

#include "internal/provider/adopted_mark.h"
#include "internal/provider/provider_testing.h"
#include "internal/provider/server_crud.h"
#include "internal/provider/server_resource.h"
#include "internal/provider/server_steps.h"
#include "internal/provider/server_test_util.h"
#include "internal/provider/server_update.h"
#include "tfplugin/framework/privatestate.h"

namespace provider {
namespace {

using namespace provider::testing;
namespace ft = framework::types;
using fw::Value;

const std::string kType = "kalvora_server";

// Each case traces tagDelta on its own. In "mixed", wanted {"LLM","gpu"} against current
// {"llm","old"} gives: "LLM" has no exact match, so it is added; "gpu" is added; "llm" folds to
// "LLM", so it stays; "old" matches nothing in any spelling, so it is removed.
TEST(TagDelta, RemovalIgnoresCaseAdditionDoesNot) {
  struct Case {
    const char* name;
    std::vector<std::string> wanted, current, add, remove;
  };
  const std::vector<Case> cases = {
      {"same labels", {"a", "b"}, {"a", "b"}, {}, {}},
      {"new spelling of a label is added, nothing removed", {"Prod"}, {"prod"}, {"Prod"}, {}},
      {"a label gone in every spelling is removed", {"b"}, {"a", "b"}, {}, {"a"}},
      {"removals keep the current order", {}, {"z", "A", "m"}, {}, {"z", "A", "m"}},
      {"additions keep the wanted order", {"y", "x"}, {}, {"y", "x"}, {}},
      {"non-ASCII letters fold too", {"ÄPFEL"}, {"äpfel"}, {"ÄPFEL"}, {}},
      {"mixed", {"LLM", "gpu"}, {"llm", "old"}, {"LLM", "gpu"}, {"old"}},
  };
  for (const auto& c : cases) {
    const auto d = tagDelta(c.wanted, c.current);
    EXPECT_EQ(d.add, c.add) << c.name;
    EXPECT_EQ(d.remove, c.remove) << c.name;
  }
}

// Builds a model in which only cores, memory and system disk are set. The disk defaults to null,
// so the resize cases below never involve the disk.
serverModel sized(ft::Int64 cores, ft::Int64 mem, ft::Int64 disk = ft::Int64::Null()) {
  serverModel m;
  m.Cores = cores;
  m.MemoryMB = mem;
  m.DiskGB = disk;
  return m;
}

// From the cases: a resize is wanted only when neither planned value is unknown and at least one
// differs from state. Null counts as a value here, so null against 2 differs, while null against
// null does not.
TEST(WantResizeChange, NeedsBothPlannedAndOneDifferent) {
  const auto K = [](int64_t v) { return ft::Int64Value(v); };
  const auto U = ft::Int64::Unknown();
  const auto N = ft::Int64::Null();
  struct Case {
    const char* name;
    serverModel plan, state;
    bool want;
  };
  const std::vector<Case> cases = {
      {"equal", sized(K(2), K(4096)), sized(K(2), K(4096)), false},
      {"more cores", sized(K(4), K(4096)), sized(K(2), K(4096)), true},
      {"more memory", sized(K(2), K(8192)), sized(K(2), K(4096)), true},
      {"unknown cores", sized(U, K(8192)), sized(K(2), K(4096)), false},
      {"unknown memory", sized(K(4), U), sized(K(2), K(4096)), false},
      {"cores planned, state null", sized(K(2), K(4096)), sized(N, K(4096)), true},
      {"memory null in plan only", sized(K(2), N), sized(K(2), K(4096)), true},
      {"both null", sized(N, N), sized(N, N), false},
  };
  for (const auto& c : cases) EXPECT_EQ(wantResizeChange(c.plan, c.state), c.want) << c.name;
}

// A refusal needs a known planned size and a known, non-zero current size that is larger. Unknown
// or null plans, a missing current size and a current size of 0 all pass without a diagnostic.
TEST(CheckDiskShrink, RefusesOnlyAKnownSmallerSize) {
  struct Case {
    ft::Int64 planned;
    std::optional<int64_t> current;
    bool ok;
  };
  const std::vector<Case> cases = {
      {ft::Int64Value(40), 40, true},   {ft::Int64Value(80), 40, true}, {ft::Int64Value(20), 40, false},
      {ft::Int64::Unknown(), 40, true}, {ft::Int64::Null(), 40, true},  {ft::Int64Value(20), std::nullopt, true},
      {ft::Int64Value(20), 0, true},
  };
  for (const auto& c : cases) {
    klapi::Server rec;
    rec.DiskGb = c.current;
    fw::Diagnostics d;
    EXPECT_EQ(checkDiskShrink(sized(ft::Int64::Null(), ft::Int64::Null(), c.planned), rec, d), c.ok);
    EXPECT_EQ(d.HasError(), !c.ok);
  }
  // A second check on the message itself: 20 GB planned against 40 GB current yields exactly one
  // error, whose detail begins with both numbers.
  klapi::Server rec;
  rec.DiskGb = 40;
  fw::Diagnostics d;
  checkDiskShrink(sized(ft::Int64::Null(), ft::Int64::Null(), ft::Int64Value(20)), rec, d);
  ASSERT_EQ(errorSummaries(d), std::vector<std::string>{"The system disk can only grow"});
  // rfind(prefix, 0) == 0 is a starts-with test, so the detail may carry more text after the
  // checked sentence.
  EXPECT_EQ(d.items()[0].detail.rfind("Currently 40 GB, the configuration asks for 20 GB.", 0), 0u);
}

TEST(DiagText, JoinsErrorsAndIgnoresWarnings) {
  fw::Diagnostics d;
  // Both an empty list and a list holding only warnings fall back to the same placeholder text.
  EXPECT_EQ(diagText(d), "no reason given");
  d.AddWarning("w", "x");
  EXPECT_EQ(diagText(d), "no reason given");
  d.AddError("A", "one");
  d.AddError("B", "two");
  EXPECT_EQ(diagText(d), "A: one; B: two");
}

// From these steps: only attributes set in the configuration can block a state-only pass. One
// blocks when its planned value is unknown or differs from state. Status being unknown and cores
// changing count only while the configuration leaves them unset.
TEST(StateOnlyPass, OnlyAttributesTheConfigurationSetsCount) {
  serverModel config, plan, state;
  state.Name = ft::StringValue("web");
  state.Cores = ft::Int64Value(2);
  plan = state;
  plan.Status = ft::String::Unknown();
  EXPECT_TRUE(stateOnlyPass(config, plan, state));  // nothing configured
  config.Name = ft::StringValue("web");
  EXPECT_TRUE(stateOnlyPass(config, plan, state));
  plan.Name = ft::String::Unknown();
  EXPECT_FALSE(stateOnlyPass(config, plan, state));  // configured and not known yet
  plan.Name = ft::StringValue("web");
  plan.Cores = ft::Int64Value(4);
  EXPECT_TRUE(stateOnlyPass(config, plan, state));  // cores not configured
  config.Cores = ft::Int64Value(4);
  EXPECT_FALSE(stateOnlyPass(config, plan, state));

  // keepObservedFrom replaces each unknown planned value with the state's value. Here that makes
  // Status null, because the state never set it.
  keepObservedFrom(plan, state);
  EXPECT_EQ(plan.Cores, ft::Int64Value(4));  // known planned values stay
  EXPECT_TRUE(plan.Status.IsNull());         // unknown takes state's value, null included
}

// A platform with one server (42) that changes as requests arrive, and a
// log of the requests that change something.
class FakeServer {
 public:
  // The fake's current server record. Every GET serialises these fields, and accepted changes
  // overwrite them.
  std::string name = "web-1";
  int64_t cores = 2, memory = 4096, disk = 40;
  std::optional<int64_t> plan;
  bool power = true;
  std::vector<std::string> tags = {"a"};
  // Only requests that change something are logged, so tests compare this against the exact
  // sequence of writes. GETs never appear in it.
  std::vector<std::string> log;
  // Codes for the next plan requests ("" accepts).
  std::vector<std::string> planAnswers;
  // A non-empty code makes every resize request fail with a 409 carrying that code, until a test
  // clears it.
  std::string resizeAnswer;  // "" accepts
  std::string renameAnswer;  // "" accepts
  bool powerOnFails = false;

  // Status and power are both derived from `power`. plan_id is left out while `plan` is unset, and
  // tags become a comma-joined list of quoted strings.
  std::string json() const {
    std::string t;
    for (const auto& x : tags) t += (t.empty() ? "\"" : ",\"") + x + "\"";
    return R"({"id":42,"name":")" + name + R"(","status":")" + (power ? "running" : "stopped") + R"(","power":)" +
           (power ? "true" : "false") + R"(,"server_type_id":1,"image":"ubuntu-24","cores":)" + std::to_string(cores) +
           R"(,"memory_mb":)" + std::to_string(memory) + R"(,"disk_gb":)" + std::to_string(disk) +
           (plan ? R"(,"plan_id":)" + std::to_string(*plan) : "") + R"(,"tags":[)" + t + R"(],"ips":[]})";
  }
  // The reply wraps the record with a task that is already terminal and succeeded, so any wait on
  // it ends at once.
  Reply done() const {
    return Reply::Status(200,
                         R"({"data":)" + json() + R"(,"task":{"id":"t","status":"succeeded","is_terminal":true}})");
  }

  // The routes capture `this`. Assigning a fresh FakeServer to the same member therefore keeps
  // them pointing at live data.
  void install(Routes& routes) {
    routes.On("GET /servers/42", [this](const klapi::HttpRequest&) { return Reply::Status(200, data(json())); });
    routes.On("PATCH /servers/42", [this](const klapi::HttpRequest& r) { return patch(r.body.value_or("")); });
    routes.On("POST /servers/42/actions/power-off", [this](const klapi::HttpRequest&) {
      log.push_back("power-off");
      power = false;
      return done();
    });
    // The attempt is logged before the failure check, so a failing restart still appears in the
    // log.
    routes.On("POST /servers/42/actions/power-on", [this](const klapi::HttpRequest&) {
      log.push_back("power-on");
      if (powerOnFails) return Reply::Problem(500, "internal_error");
      power = true;
      return done();
    });
    // Takes the label between the first `:"` and the last quote of the body; a body ending in
    // `"c"}` yields c. Labels are appended without any duplicate check.
    routes.On("POST /servers/42/tags", [this](const klapi::HttpRequest& r) {
      const std::string body = r.body.value_or("");
      const auto q = body.find(":\"");
      const std::string tag = body.substr(q + 2, body.rfind('"') - q - 2);
      log.push_back("tag+" + tag);
      tags.push_back(tag);
      return Reply::Status(200, data("{}"));
    });
  }
  // Each label needs its own DELETE route because the label is part of the path. Tests register
  // one per label they expect to be removed.
  void onTagDelete(Routes& routes, const std::string& tag) {
    routes.On("DELETE /servers/42/tags/" + tag, [this, tag](const klapi::HttpRequest&) {
      log.push_back("tag-" + tag);
      std::erase(tags, tag);
      return Reply::Status(204);
    });
  }

 private:
  // The body decides the kind of change, and the checks run in a fixed order: plan_id, then cores,
  // then disk_gb, then name. A body naming both a plan and a disk is therefore treated as a plan
  // change.
  Reply patch(const std::string& body) {
    log.push_back("patch " + body);
    if (body.find("plan_id") != std::string::npos) {
      std::string code;
      // Answers are used front first, one per plan request. Once they run out, every plan request
      // is accepted.
      if (!planAnswers.empty()) {
        code = planAnswers.front();
        planAnswers.erase(planAnswers.begin());
      }
      if (!code.empty()) return Reply::Problem(409, code);
      // Parses from the first colon: `{"plan_id":6}` yields stoll("6}") = 6, because stoll stops
      // at the first non-digit.
      plan = std::stoll(body.substr(body.find(':') + 1));
      return done();
    }
    if (body.find("cores") != std::string::npos) {
      if (!resizeAnswer.empty()) return Reply::Problem(409, resizeAnswer);
      // Skips the 7 characters of `cores":` and the 11 of `memory_mb":`, so
      // `{"cores":4,"memory_mb":4096}` yields 4 and 4096.
      cores = std::stoll(body.substr(body.find("cores\":") + 7));
      memory = std::stoll(body.substr(body.find("memory_mb\":") + 11));
      return done();
    }
    if (body.find("disk_gb") != std::string::npos) {
      disk = std::stoll(body.substr(body.find(':') + 1));
      return done();
    }
    if (body.find("name") != std::string::npos) {
      if (!renameAnswer.empty()) return Reply::Problem(409, renameAnswer);
      const auto q = body.find(":\"");
      name = body.substr(q + 2, body.rfind('"') - q - 2);
      // Unlike the other changes, a rename replies with the plain record and no task.
      return Reply::Status(200, data(json()));
    }
    // Any body matching none of the four keys is rejected, which makes a malformed request fail
    // the test visibly.
    return Reply::Problem(400, "bad_request");
  }
};

class ServerUpdateTest : public ::testing::Test {
 protected:
  // The harness must be configured before routes are installed into its HTTP doer. Fake routes
  // come last.
  void SetUp() override {
    ASSERT_FALSE(h.configure().HasError());
    routes.Install(*h.doer);
    // Answers the pricing lookup for server type 1 with pricing_mode "sliders". Planning and
    // applying may request it, and it is not one of the fake's logged changes.
    routes.On("GET /server-types/1/pricing", Reply::Status(200, data(R"({"pricing_mode":"sliders"})")));
    fake.install(routes);
  }

  // The base configuration matches the fake's initial server field for field, so it plans no
  // change. Entries in `extra` replace or add attributes.
  Value config(std::map<std::string, Value> extra = {}) {
    std::map<std::string, Value> attrs = {
        {"server_type_id", Value::Int(1)}, {"image", Value::String("ubuntu-24")},
        {"name", Value::String("web-1")},  {"cores", Value::Int(2)},
        {"memory_mb", Value::Int(4096)},   {"disk_gb", Value::Int(40)},
        {"started", Value::Bool(true)},    {"tags", Value::Set(fw::Type::String(), {Value::String("a")})}};
    for (auto& [k, v] : extra) attrs[k] = v;
    return h.resourceObject(kType, attrs);
  }
  // The state a read of the fake gives for a configuration.
  Value stateFor(const Value& cfg, const std::string& priv = "") {
    const fw::Type type = h.resourceType(kType);
    std::map<std::string, Value> attrs;
    for (const auto& [k, t] : type.attributes()) attrs[k] = cfg.Attr(k);
    attrs["id"] = Value::Int(42);
    const auto r = h.read(kType, Value::Object(type, attrs), priv);
    EXPECT_FALSE(r.diagnostics.HasError());
    Value s = r.new_state;
    return s;
  }
  // The plan is kept in `planned` for inspection. Any plan error is reported before the apply
  // runs.
  fw::ApplyOutput update(const Value& prior, const Value& cfg, const std::string& priv = "") {
    planned = h.plan(kType, prior, cfg, priv);
    EXPECT_FALSE(planned.diagnostics.HasError()) << errorSummaries(planned.diagnostics).size();
    return h.apply(kType, prior, planned, cfg);
  }
  // Pricing lookups are left out of the count, so a timeouts-only change can be shown to send
  // nothing to the server endpoints.
  size_t platformRequests() const {
    size_t n = 0;
    for (const auto& r : h.doer->Requests()) n += r.url.find("/pricing") == std::string::npos ? 1 : 0;
    return n;
  }

  ProviderHarness h;
  Routes routes;
  FakeServer fake;
  fw::PlanOutput planned;
};

// Private state carrying only the adopted mark, in the encoded form the harness passes to plan and
// read.
std::string adoptedPrivate() {
  fw::Diagnostics d;
  fw::PrivateState p;
  markAdopted(p, d);
  return p.Encode(d);
}

// A configuration whose only difference is timeouts.update = "45m" must apply with no platform
// request. The new state must be wholly known, and the adopted key must be gone from private
// state.
TEST_F(ServerUpdateTest, ATimeoutsOnlyChangeMakesNoCallAndDropsAdopted) {
  const Value prior = stateFor(config(), adoptedPrivate());
  const size_t before = platformRequests();
  const fw::Type rtype = h.resourceType(kType);
  const fw::Type ttype = rtype.attributes().at("timeouts");
  std::map<std::string, Value> tattrs;
  // Every timeouts attribute starts null; only update is set.
  for (const auto& [k, t] : ttype.attributes()) tattrs[k] = Value::Null(t);
  tattrs["update"] = Value::String("45m");
  const Value timeouts = Value::Object(ttype, tattrs);
  const auto applied = update(prior, config({{"timeouts", timeouts}}), adoptedPrivate());
  ASSERT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].summary;
  EXPECT_EQ(platformRequests(), before);
  EXPECT_TRUE(applied.new_state.Attr("id").Equals(Value::Int(42)));
  EXPECT_TRUE(applied.new_state.IsWhollyKnown());
  fw::Diagnostics d;
  const auto priv = fw::PrivateState::Decode(applied.private_state, d);
  EXPECT_FALSE(priv.GetKey("adopted", d).has_value());
}

// The stop is logged before the resize, and no power-on follows because the configuration asks for
// the server to stay off. The resize body repeats the unchanged memory, 4096, next to the new
// cores.
TEST_F(ServerUpdateTest, StopTogetherWithNewCoresStopsFirstAndStaysOff) {
  const Value prior = stateFor(config());
  const auto applied = update(prior, config({{"cores", Value::Int(4)}, {"started", Value::Bool(false)}}));
  ASSERT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].summary;
  EXPECT_EQ(fake.log, (std::vector<std::string>{"power-off", R"(patch {"cores":4,"memory_mb":4096})"}));
  EXPECT_FALSE(fake.power);
  EXPECT_TRUE(applied.new_state.Attr("started").Equals(Value::Bool(false)));
  EXPECT_TRUE(applied.new_state.Attr("cores").Equals(Value::Int(4)));
}

// Plan 5 to 6 together with disk 40 to 80 produces a single plan request; no disk_gb request
// follows.
TEST_F(ServerUpdateTest, APlanChangeAlsoAskingForDiskSendsOnlyThePlan) {
  fake.plan = 5;
  const Value prior = stateFor(config({{"plan_id", Value::Int(5)}}));
  const auto applied = update(prior, config({{"plan_id", Value::Int(6)}, {"disk_gb", Value::Int(80)}}));
  EXPECT_FALSE(applied.diagnostics.HasError());
  EXPECT_EQ(fake.log, (std::vector<std::string>{R"(patch {"plan_id":6})"}));
}

// Runs twice: once with a restart that works and once with a failing power-on. The first plan
// answer, server_not_stopped, leads to a stop and one retry, which is refused as a downgrade. The
// server is then started again, or a warning is left.
TEST_F(ServerUpdateTest, APlanRefusedTwiceOnARunningServerStopsRetriesAndRestarts) {
  for (const bool restartWorks : {true, false}) {
    SCOPED_TRACE(restartWorks);
    // Resetting the fake and reinstalling its routes keeps the second run from inheriting the
    // first run's consumed answers or power state.
    fake = FakeServer();
    fake.install(routes);
    fake.plan = 5;
    fake.powerOnFails = !restartWorks;
    fake.planAnswers = {"server_not_stopped", "plan_downgrade_not_allowed"};
    const Value prior = stateFor(config({{"plan_id", Value::Int(5)}}));
    const auto applied = update(prior, config({{"plan_id", Value::Int(6)}}));
    EXPECT_EQ(fake.log,
              (std::vector<std::string>{R"(patch {"plan_id":6})", "power-off", R"(patch {"plan_id":6})", "power-on"}));
    EXPECT_EQ(errorSummaries(applied.diagnostics),
              std::vector<std::string>{"A plan can only be changed to a larger one"});
    EXPECT_NE(find(applied.diagnostics, "The server has been stopped to change the plan"), nullptr);
    if (restartWorks) {
      EXPECT_NE(find(applied.diagnostics, "The server has been started back up"), nullptr);
    } else {
      // This warning must have warning severity, not error, so errorSummaries still lists only the
      // downgrade. Its detail embeds the power-on error text.
      const auto* w = find(applied.diagnostics, "The server was left POWERED OFF");
      ASSERT_NE(w, nullptr);
      EXPECT_EQ(w->severity, fw::Severity::kWarning);
      EXPECT_NE(w->detail.find("The provider stopped server 42 for a change and could not start it back up: Could "
                               "not run the power operation (power-on): "),
                std::string::npos)
          << w->detail;
    }
    // No state is written: the prior one comes back.
    EXPECT_TRUE(applied.new_state.Attr("plan_id").Equals(Value::Int(5)));
  }
}

// The stop before a plan change has three outcomes: refused (the server
// never stopped, so nothing is started again), taken but not seen through
// (the server may be down: it is started again), done (the change goes on).
TEST_F(ServerUpdateTest, AStopForAPlanChangeThatFailsRestartsOnlyWhatThePlatformTook) {
  // Neither case's log has a "power-off" entry, because the replaced route does not log. The only
  // difference is whether a power-on follows.
  const struct {
    const char* name;
    Reply powerOff;
    const char* error;
    std::vector<std::string> log;
  } cases[] = {
      {"refused",
       Reply::Problem(409, "server_locked"),
       "Could not run the power operation (power-off)",
       {R"(patch {"plan_id":6})"}},
      {"taken, task failed",
       Reply::Status(200, R"({"data":{},"task":{"id":"t","status":"failed","is_terminal":true,)"
                          R"("error":{"code":"hv","message":"hypervisor"}}})"),
       "The power operation did not finish",
       {R"(patch {"plan_id":6})", "power-on"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake = FakeServer();
    fake.install(routes);
    fake.plan = 5;
    fake.planAnswers = {"server_not_stopped"};
    // Registered after fake.install, this reply replaces the fake's own power-off route for the
    // current case.
    routes.On("POST /servers/42/actions/power-off", c.powerOff);
    const Value prior = stateFor(config({{"plan_id", Value::Int(5)}}));
    const auto applied = update(prior, config({{"plan_id", Value::Int(6)}}));
    EXPECT_EQ(fake.log, c.log);
    EXPECT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{c.error});
    // The "started back up" notice must appear exactly when a power-on ran, which here means the
    // log has more than the first plan request.
    EXPECT_EQ(find(applied.diagnostics, "The server has been started back up") != nullptr, c.log.size() > 1);
    EXPECT_TRUE(applied.new_state.Attr("plan_id").Equals(Value::Int(5)));
  }
}

// The server is already off and the configuration leaves started null. server_not_stopped then
// gets no stop-and-retry and falls back to the generic plan error, with no stop notice.
TEST_F(ServerUpdateTest, APlanRefusedOnAStoppedServerIsNotRetried) {
  fake.plan = 5;
  fake.power = false;
  fake.planAnswers = {"server_not_stopped"};
  const Value prior = stateFor(config({{"plan_id", Value::Int(5)}, {"started", Value::Null(fw::Type::Bool())}}));
  const auto applied = update(prior, config({{"plan_id", Value::Int(6)}, {"started", Value::Null(fw::Type::Bool())}}));
  EXPECT_EQ(fake.log, (std::vector<std::string>{R"(patch {"plan_id":6})"}));
  EXPECT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{"Could not change the plan"});
  EXPECT_EQ(find(applied.diagnostics, "The server has been stopped to change the plan"), nullptr);
}

TEST_F(ServerUpdateTest, APlanRefusalIsExplainedByItsCode) {
  struct Case {
    const char* code;
    const char* summary;
    const char* detail;  // how it begins; the platform's text follows
  };
  // Only plan_not_found and plan_downgrade_not_allowed get their own summary and advice. Any other
  // code keeps the generic summary, and its detail starts with the API code.
  const Case cases[] = {
      {"plan_not_found", "There is no such plan for this server",
       "The plan is not sold on the server's location, or it is switched off. The plans of the type are listed by "
       "the kalvora_server_type_pricing data source.\n\nkalvora API: plan_not_found"},
      {"plan_downgrade_not_allowed", "A plan can only be changed to a larger one",
       "The platform cannot move a server to a smaller plan. Put the previous one back, or recreate the server "
       "explicitly: terraform apply -replace=<resource address>.\n\nkalvora API: plan_downgrade_not_allowed"},
      {"plan_unavailable", "Could not change the plan", "kalvora API: plan_unavailable"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // The server is off and started is unmanaged, as in the test above, so the single plan request
    // is all that is in play. Because every answer is a refusal, plan stays 5 across iterations
    // without a reset.
    fake.plan = 5;
    fake.power = false;
    fake.planAnswers = {c.code};
    const Value started = Value::Null(fw::Type::Bool());
    const Value prior = stateFor(config({{"plan_id", Value::Int(5)}, {"started", started}}));
    const auto applied = update(prior, config({{"plan_id", Value::Int(6)}, {"started", started}}));
    ASSERT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{c.summary});
    EXPECT_EQ(applied.diagnostics.items()[0].detail.rfind(c.detail, 0), 0u) << applied.diagnostics.items()[0].detail;
  }
}

TEST_F(ServerUpdateTest, APowerRefusalIsExplainedByItsCode) {
  struct Case {
    const char* code;
    const char* summary;
    const char* detail;  // how it begins; the platform's text follows
  };
  const char* const unpaid =
      "The project is suspended, or its owner has an overdue invoice: the platform closes every power operation, "
      "including powering off. Pay the invoice in the client area and try again.\n\nkalvora API: ";
  // service_suspended and client_has_debt share one explanation and summary. Other codes name the
  // power operation that failed.
  const Case cases[] = {
      {"service_suspended", "Power cannot be controlled right now", unpaid},
      {"client_has_debt", "Power cannot be controlled right now", unpaid},
      {"server_locked", "Could not run the power operation (power-off)", "kalvora API: server_locked"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Replaces power-off for each case. The stop never succeeds, so the fake stays powered and
    // needs no reset between cases.
    routes.On("POST /servers/42/actions/power-off", Reply::Problem(409, c.code));
    const Value prior = stateFor(config());
    const auto applied = update(prior, config({{"started", Value::Bool(false)}}));
    ASSERT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{c.summary});
    EXPECT_EQ(applied.diagnostics.items()[0].detail.rfind(c.detail, 0), 0u) << applied.diagnostics.items()[0].detail;
  }
}

TEST_F(ServerUpdateTest, APlanAcceptedAfterTheStopIsStartedAgain) {
  fake.plan = 5;
  // The empty second answer accepts the retried plan. The test then checks that power-on is the
  // last write and that the new plan_id reaches the state.
  fake.planAnswers = {"server_not_stopped", ""};
  const Value prior = stateFor(config({{"plan_id", Value::Int(5)}}));
  const auto applied = update(prior, config({{"plan_id", Value::Int(6)}}));
  ASSERT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].summary;
  EXPECT_EQ(fake.log.back(), "power-on");
  EXPECT_TRUE(fake.power);
  EXPECT_TRUE(applied.new_state.Attr("plan_id").Equals(Value::Int(6)));
}

TEST_F(ServerUpdateTest, ADiskShrinkIsRefusedBeforeAnyChange) {
  const Value prior = stateFor(config());
  const Value shrunk = config({{"disk_gb", Value::Int(20)}});
  // The plan itself only warns; build it from a state the fake no longer matches.
  const auto applied = update(prior, shrunk);
  EXPECT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{"The system disk can only grow"});
  // An empty log shows the shrink check refuses before any request that would change the server.
  EXPECT_TRUE(fake.log.empty());
}

// The rename is accepted and the resize is then refused with quota_exceeded. The platform keeps
// "web-2", but no state is written, so the state still says "web-1". The private state still
// carries the rename mark holding "web-2".
TEST_F(ServerUpdateTest, ARenameFollowedByAFailedResizeKeepsTheMarkAndWritesNoState) {
  fake.resizeAnswer = "quota_exceeded";
  const Value prior = stateFor(config());
  const auto applied = update(prior, config({{"name", Value::String("web-2")}, {"cores", Value::Int(8)}}));
  EXPECT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{"Could not change the cores and memory"});
  EXPECT_EQ(fake.name, "web-2");
  EXPECT_TRUE(applied.new_state.Attr("name").Equals(Value::String("web-1")));
  fw::Diagnostics d;
  const auto priv = fw::PrivateState::Decode(applied.private_state, d);
  const auto mark = priv.GetKey(kRenamedKey, d);
  ASSERT_TRUE(mark.has_value());
  EXPECT_NE(mark->find("web-2"), std::string::npos);
}

TEST_F(ServerUpdateTest, ARefusedRenameStopsTheUpdateBeforeTheResizeAndLeavesNoMark) {
  fake.renameAnswer = "server_locked";
  const Value prior = stateFor(config());
  const auto applied = update(prior, config({{"name", Value::String("web-2")}, {"cores", Value::Int(8)}}));
  EXPECT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{"Could not rename the server"});
  // Exactly one logged request shows the refused rename ends the update before the resize is
  // tried.
  ASSERT_EQ(fake.log.size(), 1u);  // the rename only: no resize follows
  EXPECT_NE(fake.log[0].find("web-2"), std::string::npos);
  EXPECT_EQ(fake.cores, 2);
  fw::Diagnostics d;
  EXPECT_FALSE(fw::PrivateState::Decode(applied.private_state, d).GetKey(kRenamedKey, d).has_value());
}

// Reads lag behind a rename: the update writes the name it sent, a read
// within the grace keeps it over the old name, and once the grace is over
// the platform's name counts again and the mark goes.
TEST_F(ServerUpdateTest, ANewNameOutlivesStaleReadsUntilTheMarkRunsOut) {
  const Value prior = stateFor(config());
  // Every read now returns a copy of the fake with the old name. The name sent by the update can
  // then only survive through the rename mark.
  routes.On("GET /servers/42", [this](const klapi::HttpRequest&) {
    FakeServer stale = fake;
    stale.name = "web-1";
    return Reply::Status(200, data(stale.json()));
  });
  auto markOf = [](const std::string& priv) {
    fw::Diagnostics d;
    return fw::PrivateState::Decode(priv, d).GetKey(kRenamedKey, d);
  };

  const auto applied = update(prior, config({{"name", Value::String("web-2")}}));
  ASSERT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].summary;
  EXPECT_EQ(fake.log, (std::vector<std::string>{R"(patch {"name":"web-2"})"}));
  EXPECT_TRUE(applied.new_state.Attr("name").Equals(Value::String("web-2")));
  ASSERT_TRUE(markOf(applied.private_state).has_value());

  // After 149 s, the stale platform name is ignored and the mark comes back unchanged.
  h.clock->Advance(std::chrono::seconds(149));
  const auto early = h.read(kType, applied.new_state, applied.private_state);
  ASSERT_FALSE(early.diagnostics.HasError());
  EXPECT_TRUE(early.new_state.Attr("name").Equals(Value::String("web-2")));
  EXPECT_EQ(markOf(early.private_state), markOf(applied.private_state));

  // Two more seconds, 151 s in total, ends the grace. The read takes "web-1" from the platform and
  // drops the mark, so the cut-off lies between 149 and 151 s.
  h.clock->Advance(std::chrono::seconds(2));
  const auto late = h.read(kType, early.new_state, early.private_state);
  ASSERT_FALSE(late.diagnostics.HasError());
  EXPECT_TRUE(late.new_state.Attr("name").Equals(Value::String("web-1")));
  EXPECT_FALSE(markOf(late.private_state).has_value());
}

TEST_F(ServerUpdateTest, LabelsConvergeWithRemovalsFirst) {
  struct Case {
    const char* name;
    std::vector<std::string> before, wanted, log;
  };
  // "case change" sends only an addition, because "prod" folds to "Prod" and is kept. "replace"
  // deletes "a" before adding "c".
  const std::vector<Case> cases = {
      {"case change", {"prod"}, {"Prod"}, {"tag+Prod"}},
      {"replace", {"a", "b"}, {"b", "c"}, {"tag-a", "tag+c"}},
      {"remove all", {"a"}, {}, {"tag-a"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake = FakeServer();
    fake.install(routes);
    // Delete routes are registered only for the labels present before the change. Only those can
    // be removed.
    for (const auto& t : c.before) fake.onTagDelete(routes, t);
    fake.tags = c.before;
    std::vector<Value> before, wanted;
    for (const auto& t : c.before) before.push_back(Value::String(t));
    for (const auto& t : c.wanted) wanted.push_back(Value::String(t));
    const Value prior = stateFor(config({{"tags", Value::Set(fw::Type::String(), before)}}));
    const auto applied = update(prior, config({{"tags", Value::Set(fw::Type::String(), wanted)}}));
    ASSERT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].summary;
    EXPECT_EQ(fake.log, c.log);
    EXPECT_TRUE(applied.new_state.Attr("tags").Equals(Value::Set(fw::Type::String(), wanted)));
    // The name did not change: no rename mark.
    fw::Diagnostics d;
    EXPECT_FALSE(fw::PrivateState::Decode(applied.private_state, d).GetKey(kRenamedKey, d).has_value());
  }
}

// The fake already has 4 cores, while the prior state still says 2. The resize is skipped because
// the platform's record already matches, so only the disk request is sent.
TEST_F(ServerUpdateTest, ACoresChangeTheServerAlreadyHasSendsOnlyTheDisk) {
  const Value prior = stateFor(config());
  fake.cores = 4;  // changed outside, the state is stale
  const auto applied = update(prior, config({{"cores", Value::Int(4)}, {"disk_gb", Value::Int(60)}}));
  ASSERT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].summary;
  EXPECT_EQ(fake.log, (std::vector<std::string>{R"(patch {"disk_gb":60})"}));
}

}  // namespace
}  // namespace provider
