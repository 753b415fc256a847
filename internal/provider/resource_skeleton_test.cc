#include "internal/provider/resource_skeleton.h"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "internal/klclient/testing/fake_doer.h"
#include "tfplugin/framework/timeouts.h"

namespace provider {
namespace {

namespace fw = framework;
using klclient::testing::Reply;

// Create and delete are bounded, update is not.
struct probeModel {
  fw::types::Int64 ID;
  fw::types::String Name;
  fw::timeouts::Field<{.create = std::chrono::minutes(7), .remove = std::chrono::minutes(3)}> Timeouts;
  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("name", Name);
    b("timeouts", Timeouts);
  }
};

std::mutex probeMutex;

// A resource on the skeleton that records what its hooks saw. Its read asks
// the platform for an SSH key, so that real platform errors reach the
// skeleton's sorting.
class probeResource final : public ResourceSkeleton<probeModel>, public fw::ResourceWithImportState {
 public:
  explicit probeResource(AdoptedAfterUpdate adoptedAfterUpdate = AdoptedAfterUpdate::kKept)
      : ResourceSkeleton({.typeSuffix = "_probe",
                          .goneCodes = {"probe_gone", "server_not_found"},
                          .readFailure = "Could not read the probe",
                          .adoptedAfterUpdate = adoptedAfterUpdate}) {}

  void Schema(fw::ResourceSchemaResponse& resp) override {
    resp.schema.block.attributes["id"] = fw::Int64Attribute().Computed();
    resp.schema.block.attributes["name"] = fw::StringAttribute().Optional();
    resp.schema.block.blocks["timeouts"] = timeoutsBlock<probeModel>();
  }
  void ModifyPlan(const base::Context& ctx, const fw::ModifyPlanRequest& req, fw::ModifyPlanResponse& resp) {
    modifyPlan(ctx, req, resp);
  }
  void ImportState(const base::Context& ctx, const fw::ImportStateRequest& req,
                   fw::ImportStateResponse& resp) override {
    importState(ctx, req, resp);
  }

  std::vector<std::string> events;
  std::optional<base::Duration> budget;   // the hook's deadline, from when it ran
  std::string fail;                       // an error summary the next hook adds
  std::string projectGoneSummary;         // when set, the type's own words for a gone project
  std::optional<std::string> configName;  // the configuration's name the last write hook saw
  std::string planSaw;                    // what the last plan hook's call held
  bool notesOnly = false;                 // planDestroyOnlyTakesNotes

 protected:
  void create(const Call& call, probeModel& plan, fw::CreateResponse& resp) override {
    seeConfig(call);
    hook("create " + plan.Name.ValueString(), call, resp.diagnostics);
    resp.state.Set(plan, resp.diagnostics);
  }
  base::Error read(const Call& call, probeModel& state, fw::ReadResponse& resp) override {
    hook("read", call, resp.diagnostics);
    auto key = call.client.SshKeyGet(call.ctx, state.ID.ValueInt64());
    if (!key.ok()) return key.error();
    if (key->Name == "retired") {  // gone by the answer's content, not by an error
      resp.state.RemoveResource();
      return {};
    }
    state.Name = fw::types::StringValue(key->Name);
    return {};
  }
  void update(const Call& call, probeModel& plan, const probeModel& prior, fw::UpdateResponse& resp) override {
    seeConfig(call);
    hook("update " + prior.Name.ValueString() + " -> " + plan.Name.ValueString(), call, resp.diagnostics);
  }
  void remove(const Call& call, const probeModel& state, fw::DeleteResponse& resp) override {
    seeConfig(call);
    hook("remove " + state.Name.ValueString(), call, resp.diagnostics);
  }
  void projectGone(const base::Error& err, fw::Diagnostics& diags) override {
    if (projectGoneSummary.empty()) return ResourceSkeleton::projectGone(err, diags);
    diags.AddError(projectGoneSummary, err.Message());
  }
  std::unique_lock<std::mutex> lockFor(const probeModel& m) override {
    events.push_back("lock " + m.Name.ValueString());
    return std::unique_lock<std::mutex>(probeMutex);
  }
  void planCreate(const PlanCall& call, const probeModel& plan, fw::ModifyPlanResponse&) override {
    seePlanCall(call);
    events.push_back("plan create " + plan.Name.ValueString());
  }
  void planUpdate(const PlanCall& call, const probeModel& plan, const probeModel& prior,
                  fw::ModifyPlanResponse&) override {
    seePlanCall(call);
    events.push_back("plan update " + prior.Name.ValueString() + " -> " + plan.Name.ValueString());
  }
  void planDestroy(const PlanCall& call, const probeModel& prior, fw::ModifyPlanResponse&) override {
    seePlanCall(call);
    events.push_back("plan destroy " + prior.Name.ValueString());
  }
  bool planDestroyOnlyTakesNotes() const override { return notesOnly; }
  // Takes a number for the ID and names the object as the platform does: the
  // hook's call carries the client.
  void importID(const Call& call, const fw::ImportStateRequest& req, fw::ImportStateResponse& resp) override {
    events.push_back("import " + req.id);
    if (req.id.empty() || req.id.find_first_not_of("0123456789") != std::string::npos) {
      resp.diagnostics.AddError("Invalid ID: probe", "Expected a number, got " + req.id + ".");
      return;
    }
    const int64_t id = std::stoll(req.id);
    auto key = call.client.SshKeyGet(call.ctx, id);
    if (!key.ok()) {
      resp.diagnostics.AddError("Could not read the probe", key.error().Message());
      return;
    }
    resp.state.SetAttribute(fw::Path::Root("id"), fw::types::Int64Value(id), resp.diagnostics);
    resp.state.SetAttribute(fw::Path::Root("name"), fw::types::StringValue(key->Name), resp.diagnostics);
  }

 private:
  void seePlanCall(const PlanCall& call) {
    planSaw = call.client != nullptr ? "client" : "no client";
    if (call.config.IsNull()) {
      planSaw += ", no configuration";
      return;
    }
    probeModel config;
    fw::Diagnostics ignored;
    call.config.Get(config, ignored);
    planSaw += ", configuration " + config.Name.ValueString();
  }
  void seeConfig(const Call& call) {
    configName.reset();
    if (call.config == nullptr) return;
    probeModel config;
    fw::Diagnostics ignored;
    call.config->Get(config, ignored);
    configName = config.Name.ValueString();
  }
  void hook(std::string what, const Call& call, fw::Diagnostics& diags) {
    // The lock is held while the hook runs: another thread cannot take it.
    bool locked = false;
    std::thread([&] {
      std::unique_lock<std::mutex> probe(probeMutex, std::try_to_lock);
      locked = !probe.owns_lock();
    }).join();
    events.push_back(what + (locked ? " (locked)" : ""));
    budget.reset();
    if (auto d = call.ctx.Deadline()) budget = *d - std::chrono::steady_clock::now();
    if (!fail.empty()) diags.AddError(fail, "the platform said no");
  }
};

class ResourceSkeletonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fw::ResourceSchemaResponse s;
    r.Schema(s);
    schema = std::make_shared<fw::Schema>(s.schema);
    configure(r);
  }

  void configure(probeResource& probe) {
    auto client = klclient::New("http://fake.invalid/v1", "t", "ua", {klclient::WithHTTPDoer(doer)});
    ASSERT_TRUE(client.ok());
    fw::ResourceConfigureResponse resp;
    probe.Configure({.provider_data = ClientPtr(*client)}, resp);
    ASSERT_FALSE(resp.diagnostics.HasError());
  }

  fw::Value model(const std::string& name, const std::string& createTimeout = "") {
    const fw::Type timeouts = schema->ValueType().attributes().at("timeouts");
    fw::Value t = createTimeout.empty()
                      ? fw::Value::Null(timeouts)
                      : fw::Value::Object(timeouts, {{"create", fw::Value::String(createTimeout)},
                                                     {"delete", fw::Value::Null(fw::Type::String())}});
    return fw::Value::Object(schema->ValueType(),
                             {{"id", fw::Value::Int(5)}, {"name", fw::Value::String(name)}, {"timeouts", t}});
  }
  fw::Data data(const fw::Value& v) { return fw::Data(schema, v, "Plan"); }
  fw::Data none() { return fw::Data(schema, fw::Value::Null(schema->ValueType()), "Plan"); }

  std::shared_ptr<klclient::testing::FakeDoer> doer = std::make_shared<klclient::testing::FakeDoer>();
  probeResource r;
  std::shared_ptr<fw::Schema> schema;
};

std::vector<std::string> summaries(const fw::Diagnostics& d) {
  std::vector<std::string> out;
  for (const auto& x : d) out.push_back(x.summary);
  return out;
}

// Every write runs its hook under the type's lock (Update: the prior
// state's), releases it afterwards, and ends with the interrupt explanation:
// after a stop request the hook's error is rewritten, otherwise kept.
TEST_F(ResourceSkeletonTest, WritesRunTheHookUnderTheLockAndExplainAStopLast) {
  struct Case {
    std::string op;
    bool stopped;
    std::vector<std::string> events;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {"create", false, {"lock web", "create web (locked)"}, "Could not do it"},
      {"create", true, {"lock web", "create web (locked)"}, "Terraform was interrupted before the platform finished"},
      {"update",
       true,
       {"lock old", "update old -> web (locked)"},
       "Terraform was interrupted before the platform finished"},
      {"delete", false, {"lock web", "remove web (locked)"}, "Could not do it"},
      {"delete", true, {"lock web", "remove web (locked)"}, "Terraform was interrupted before the platform finished"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.op + (c.stopped ? " after a stop" : ""));
    r.events.clear();
    r.fail = "Could not do it";
    auto [ctx, cancel] = base::WithCancel(base::Context::Background());
    if (c.stopped) cancel();
    fw::Diagnostics diags;
    if (c.op == "create") {
      fw::CreateResponse resp{none()};
      r.Create(ctx, {data(model("web")), data(model("web"))}, resp);
      diags = resp.diagnostics;
    } else if (c.op == "update") {
      fw::UpdateResponse resp{data(model("old"))};
      r.Update(ctx, {data(model("web")), data(model("web")), data(model("old"))}, resp);
      diags = resp.diagnostics;
    } else {
      fw::DeleteResponse resp;
      r.Delete(ctx, {data(model("web"))}, resp);
      diags = resp.diagnostics;
    }
    EXPECT_EQ(r.events, c.events);
    ASSERT_EQ(summaries(diags), std::vector<std::string>{c.summary});
    if (c.stopped) {
      EXPECT_NE(diags.items()[0].detail.find("Interrupted step: Could not do it\n"), std::string::npos);
    }
    std::unique_lock<std::mutex> after(probeMutex, std::try_to_lock);
    EXPECT_TRUE(after.owns_lock()) << "the lock is released when the operation returns";
  }
}

// The `timeouts` block bounds the operations the type gives a default for;
// a value the block cannot parse stops the operation before its hook.
TEST_F(ResourceSkeletonTest, TimeoutsBoundTheHooksContext) {
  auto run = [&](const std::string& configured) {
    r.events.clear();
    r.fail.clear();
    fw::CreateResponse resp{none()};
    r.Create(base::Context::Background(), {data(model("web", configured)), data(model("web", configured))}, resp);
    return resp.diagnostics;
  };
  ASSERT_FALSE(run("").HasError());
  ASSERT_TRUE(r.budget);
  EXPECT_GT(*r.budget, std::chrono::minutes(6));
  EXPECT_LE(*r.budget, std::chrono::minutes(7));

  ASSERT_FALSE(run("90s").HasError());
  ASSERT_TRUE(r.budget);
  EXPECT_GT(*r.budget, std::chrono::seconds(80));
  EXPECT_LE(*r.budget, std::chrono::seconds(90));

  const fw::Diagnostics bad = run("soon");
  EXPECT_TRUE(bad.HasError());
  EXPECT_TRUE(r.events.empty()) << "no lock, no hook";

  // Update has no default here: it runs on the caller's context.
  fw::UpdateResponse resp{data(model("web"))};
  r.Update(base::Context::Background(), {data(model("web")), data(model("web")), data(model("web"))}, resp);
  EXPECT_FALSE(r.budget);
}

// An Update whose hook ran clears the private mark `adopted` as the type's
// basics say: never, after a success only, or whatever the outcome. An
// Update that never reached its hook (the provider not configured) leaves
// it whatever the rule.
TEST_F(ResourceSkeletonTest, AnUpdateClearsTheAdoptedMarkAsTheBasicsSay) {
  struct Case {
    std::string name;
    AdoptedAfterUpdate rule;
    std::string fail;
    bool configured;
    bool stillAdopted;
  };
  const std::vector<Case> cases = {
      {"kept after a success", AdoptedAfterUpdate::kKept, "", true, true},
      {"kept after a failure", AdoptedAfterUpdate::kKept, "Could not do it", true, true},
      {"cleared by a success", AdoptedAfterUpdate::kClearedOnSuccess, "", true, false},
      {"a failure keeps it", AdoptedAfterUpdate::kClearedOnSuccess, "Could not do it", true, true},
      {"cleared always: success", AdoptedAfterUpdate::kClearedAlways, "", true, false},
      {"cleared always: failure", AdoptedAfterUpdate::kClearedAlways, "Could not do it", true, false},
      {"no hook: kept", AdoptedAfterUpdate::kClearedAlways, "", false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    probeResource probe(c.rule);
    if (c.configured) configure(probe);
    probe.fail = c.fail;
    fw::UpdateResponse resp{data(model("old"))};
    fw::Diagnostics d;
    markAdopted(resp.private_state, d);
    resp.private_state.SetKey("applied_size_gb", "20", d);  // another key of the type stays as it is
    ASSERT_FALSE(d.HasError());
    probe.Update(base::Context::Background(), {data(model("web")), data(model("web")), data(model("old"))}, resp);
    EXPECT_EQ(resp.diagnostics.HasError(), !c.fail.empty() || !c.configured);
    EXPECT_EQ(probe.events.empty(), !c.configured);
    EXPECT_EQ(isAdopted(&resp.private_state), c.stillAdopted);
    EXPECT_EQ(resp.private_state.GetKey("applied_size_gb", d), std::optional<std::string>("20"));
  }
}

// The block names exactly the operations the model bounds, with the
// framework's duration attributes: a time-out a user may write always bounds
// something.
TEST_F(ResourceSkeletonTest, TheTimeoutsBlockNamesTheBoundedOperations) {
  const fw::NestedBlock& block = schema->block.blocks.at("timeouts");
  EXPECT_EQ(block.nesting, fw::NestingMode::kSingle);
  std::vector<std::string> names;
  for (const auto& [name, attribute] : block.block->attributes) {
    names.push_back(name);
    EXPECT_TRUE(attribute.optional) << name;
  }
  EXPECT_EQ(names, (std::vector<std::string>{"create", "delete"}));
}

// What does not compile, checked at compile time: a `timeouts` block for a
// model that cannot carry it, a skeleton over a model whose `Timeouts` is a
// bare value (it used to leave every operation unbounded without a word),
// and a Read default (the skeleton bounds no Read, so it would bound nothing).
struct plainModel {
  fw::types::Int64 ID;
  template <class B>
  void Bind(B& b) {
    b("id", ID);
  }
};
struct bareTimeoutsModel {
  fw::types::Int64 ID;
  fw::Value Timeouts;
  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("timeouts", Timeouts);
  }
};
struct readBoundModel {
  fw::types::Int64 ID;
  fw::timeouts::Field<{.create = std::chrono::minutes(1), .read = std::chrono::minutes(1)}> Timeouts;
  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("timeouts", Timeouts);
  }
};
template <class M>
concept blockBuildsFor = requires { timeoutsBlock<M>(); };
template <class M>
concept skeletonTakes = requires { typename ResourceSkeleton<M>; } && requires { typename SettingSkeleton<M>; };

static_assert(blockBuildsFor<probeModel> && skeletonTakes<probeModel>);
static_assert(skeletonTakes<plainModel>, "a model without time-outs stands on the skeleton, unbounded");
static_assert(!blockBuildsFor<plainModel>, "a timeouts block needs a model that carries it");
static_assert(!blockBuildsFor<bareTimeoutsModel> && !skeletonTakes<bareTimeoutsModel>,
              "a Timeouts member must name its defaults in its type");
static_assert(!blockBuildsFor<readBoundModel> && !skeletonTakes<readBoundModel>, "the skeleton bounds no Read");

// Create and Update hand the hook the configuration beside the plan (what
// was written, not what the plan filled in); Delete has none.
TEST_F(ResourceSkeletonTest, WritesSeeTheConfiguration) {
  r.fail.clear();
  fw::CreateResponse created{none()};
  r.Create(base::Context::Background(), {data(model("written")), data(model("planned"))}, created);
  ASSERT_FALSE(created.diagnostics.HasError());
  EXPECT_EQ(r.configName, "written");

  fw::UpdateResponse updated{data(model("old"))};
  r.Update(base::Context::Background(), {data(model("rewritten")), data(model("planned")), data(model("old"))},
           updated);
  ASSERT_FALSE(updated.diagnostics.HasError());
  EXPECT_EQ(r.configName, "rewritten");

  fw::DeleteResponse deleted;
  r.Delete(base::Context::Background(), {data(model("old"))}, deleted);
  ASSERT_FALSE(deleted.diagnostics.HasError());
  EXPECT_EQ(r.configName, std::nullopt);
}

// Read sorts the platform's answer: the object gone leaves state, the whole
// project gone keeps it with "The project is unavailable", anything else is
// the type's read failure; a clean read is written to state, unless the hook
// removed the object itself.
TEST_F(ResourceSkeletonTest, ReadSortsGoneProjectGoneAndOtherFailures) {
  struct Case {
    std::string name;
    Reply reply;
    bool removed;
    std::vector<std::string> errors;
    std::string stateName;
  };
  const std::vector<Case> cases = {
      {"object gone", Reply::Problem(404, "probe_gone"), true, {}, ""},
      {"its server gone", Reply::Problem(404, "server_not_found"), true, {}, ""},
      {"project gone", Reply::Problem(404, "not_found"), false, {"The project is unavailable"}, "old"},
      {"another 404", Reply::Problem(404, "ssh_key_not_found"), false, {"Could not read the probe"}, "old"},
      {"platform failure", Reply::Problem(422, "invalid_request"), false, {"Could not read the probe"}, "old"},
      {"read",
       Reply::Status(200, R"({"data":{"id":5,"name":"fresh","public_key":"ssh-ed25519 AAAA"}})"),
       false,
       {},
       "fresh"},
      {"removed by the hook",
       Reply::Status(200, R"({"data":{"id":5,"name":"retired","public_key":"ssh-ed25519 AAAA"}})"),
       true,
       {},
       ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doer->SetHandler([&](const klapi::HttpRequest&) { return c.reply; });
    fw::ReadResponse resp{data(model("old"))};
    r.Read(base::Context::Background(), {data(model("old"))}, resp);
    EXPECT_EQ(summaries(resp.diagnostics), c.errors);
    EXPECT_EQ(resp.state.IsNull(), c.removed);
    if (!c.removed) {
      EXPECT_EQ(resp.state.Raw().Attr("name").AsString(), c.stateName);
    }
  }
}

// A type may word the gone project itself; the state stays all the same.
TEST_F(ResourceSkeletonTest, ReadLetsTheTypeWordAGoneProject) {
  r.projectGoneSummary = "The probe's project is unavailable";
  doer->SetHandler([](const klapi::HttpRequest&) { return Reply::Problem(404, "not_found"); });
  fw::ReadResponse resp{data(model("old"))};
  r.Read(base::Context::Background(), {data(model("old"))}, resp);
  EXPECT_EQ(summaries(resp.diagnostics), std::vector<std::string>{"The probe's project is unavailable"});
  ASSERT_FALSE(resp.state.IsNull());
  EXPECT_EQ(resp.state.Raw().Attr("name").AsString(), "old");
}

// Without a configured client no hook runs and each operation says so.
TEST(ResourceSkeleton, EveryOperationRequiresTheClient) {
  probeResource r;
  fw::ResourceSchemaResponse s;
  r.Schema(s);
  auto schema = std::make_shared<fw::Schema>(s.schema);
  const fw::Data any(
      schema, fw::Value::Object(schema->ValueType(), {{"id", fw::Value::Int(5)}, {"name", fw::Value::String("web")}}),
      "Plan");
  const fw::Data none(schema, fw::Value::Null(schema->ValueType()), "Plan");
  const auto ctx = base::Context::Background();
  fw::CreateResponse c{none};
  r.Create(ctx, {any, any}, c);
  fw::ReadResponse rd{any};
  r.Read(ctx, {any}, rd);
  fw::UpdateResponse u{any};
  r.Update(ctx, {any, any, any}, u);
  fw::DeleteResponse d;
  r.Delete(ctx, {any}, d);
  for (const fw::Diagnostics* diags : {&c.diagnostics, &rd.diagnostics, &u.diagnostics, &d.diagnostics}) {
    EXPECT_EQ(summaries(*diags), std::vector<std::string>{"The provider is not configured"});
  }
  EXPECT_TRUE(r.events.empty());
}

// Import requires the client first: without one the hook never runs and no
// state is written; with one the hook's state is the answer, and the hook's
// own refusal of an ID stands as it worded it.
TEST_F(ResourceSkeletonTest, ImportRequiresTheClientThenRunsTheHook) {
  auto imported = [&](probeResource& res, const std::string& id) {
    res.events.clear();
    fw::ImportStateResponse resp{none()};
    res.ImportState(base::Context::Background(), {id}, resp);
    return resp;
  };
  probeResource unconfigured;
  const auto without = imported(unconfigured, "5");
  EXPECT_EQ(summaries(without.diagnostics), std::vector<std::string>{"The provider is not configured"});
  EXPECT_TRUE(without.state.IsNull());
  EXPECT_TRUE(unconfigured.events.empty());

  doer->SetHandler([](const klapi::HttpRequest& req) {
    EXPECT_NE(req.url.find("/ssh-keys/5"), std::string::npos) << req.url;
    return Reply::Status(200, R"({"data":{"id":5,"name":"found","public_key":"ssh-ed25519 AAAA"}})");
  });
  const auto with = imported(r, "5");
  EXPECT_TRUE(with.diagnostics.empty());
  EXPECT_EQ(r.events, std::vector<std::string>{"import 5"});
  ASSERT_FALSE(with.state.IsNull());
  EXPECT_TRUE(with.state.Raw().Attr("id").Equals(fw::Value::Int(5)));
  EXPECT_EQ(with.state.Raw().Attr("name").AsString(), "found");

  const auto refused = imported(r, "key-5");
  EXPECT_EQ(summaries(refused.diagnostics), std::vector<std::string>{"Invalid ID: probe"});
  EXPECT_TRUE(refused.state.IsNull());
}

// ModifyPlan hands each case its models: a create the plan, a destroy the
// prior state, an update both.
TEST_F(ResourceSkeletonTest, ModifyPlanCallsTheHookOfTheCase) {
  auto plan = [&](const fw::Data& planned, const fw::Data& prior) {
    r.events.clear();
    fw::ModifyPlanResponse resp{planned};
    r.ModifyPlan(base::Context::Background(), {planned, planned, prior}, resp);
    EXPECT_FALSE(resp.diagnostics.HasError());
    return r.events;
  };
  EXPECT_EQ(plan(data(model("web")), none()), std::vector<std::string>{"plan create web"});
  EXPECT_EQ(plan(data(model("web")), data(model("old"))), std::vector<std::string>{"plan update old -> web"});
  EXPECT_EQ(plan(none(), data(model("old"))), std::vector<std::string>{"plan destroy old"});
  EXPECT_TRUE(plan(none(), none()).empty());
}

// Plan hooks see the client when there is one (none is no error: a plan may
// run before the provider is configured) and the configuration, not the plan.
TEST_F(ResourceSkeletonTest, PlanHooksSeeTheClientAndTheConfiguration) {
  auto saw = [](probeResource& res, const fw::Data& config, const fw::Data& planned, const fw::Data& prior) {
    fw::ModifyPlanResponse resp{planned};
    res.ModifyPlan(base::Context::Background(), {config, planned, prior}, resp);
    EXPECT_TRUE(resp.diagnostics.empty());
    return res.planSaw;
  };
  EXPECT_EQ(saw(r, data(model("written")), data(model("web")), none()), "client, configuration written");
  EXPECT_EQ(saw(r, data(model("written")), data(model("web")), data(model("old"))), "client, configuration written");
  EXPECT_EQ(saw(r, none(), none(), data(model("old"))), "client, no configuration");
  probeResource unconfigured;
  EXPECT_EQ(saw(unconfigured, data(model("written")), data(model("web")), none()), "no client, configuration written");
}

// A destroy whose prior state cannot be read stops the plan with the read's
// error, unless the type's destroy step only takes notes: then it goes
// ahead without a word. Neither reaches the hook.
TEST_F(ResourceSkeletonTest, AnUnreadableDestroyIsReportedUnlessTheHookOnlyTakesNotes) {
  const fw::Data unreadable(
      schema, fw::Value::Object(fw::Type::Object({{"id", fw::Type::String()}}), {{"id", fw::Value::String("x")}}),
      "State");
  for (const bool notesOnly : {false, true}) {
    SCOPED_TRACE(notesOnly);
    r.notesOnly = notesOnly;
    r.events.clear();
    fw::ModifyPlanResponse resp{none()};
    r.ModifyPlan(base::Context::Background(), {none(), none(), unreadable}, resp);
    EXPECT_EQ(resp.diagnostics.HasError(), !notesOnly);
    EXPECT_EQ(resp.diagnostics.empty(), notesOnly);
    EXPECT_TRUE(r.events.empty());
  }
  // An update reads the prior state the same way whatever the destroy does.
  fw::ModifyPlanResponse resp{data(model("web"))};
  r.ModifyPlan(base::Context::Background(), {data(model("web")), data(model("web")), unreadable}, resp);
  EXPECT_TRUE(resp.diagnostics.HasError());
  EXPECT_TRUE(r.events.empty());
}

struct listModel {
  fw::types::String Name;
  template <class B>
  void Bind(B& b) {
    b("name", Name);
  }
};

// A data source on the skeleton whose read asks the platform for an SSH key,
// so that real platform errors reach the skeleton's reporting.
class listDataSource final : public DataSourceSkeleton<listModel> {
 public:
  explicit listDataSource(bool projectNotFound = false)
      : DataSourceSkeleton(
            {.typeSuffix = "_list", .readFailure = "Could not list the things", .projectNotFound = projectNotFound}) {}
  void Schema(fw::DataSourceSchemaResponse& resp) override {
    resp.schema.block.attributes["name"] = fw::StringAttribute().Optional().Computed();
  }
  std::string fail;  // an error the hook words itself after a clean answer

 protected:
  base::Error read(const Call& call, listModel& m, fw::Diagnostics& diags) override {
    auto key = call.client.SshKeyGet(call.ctx, 5);
    if (!key.ok()) return key.error();
    if (!fail.empty()) {
      diags.AddError(fail, "");
      return {};
    }
    m.Name = fw::types::StringValue(m.Name.ValueString() + " " + key->Name);
    return {};
  }
};

class DataSourceSkeletonTest : public ::testing::Test {
 protected:
  void SetUp() override {
    fw::DataSourceSchemaResponse s;
    listDataSource().Schema(s);
    schema = std::make_shared<fw::Schema>(s.schema);
    doer->SetHandler([](const klapi::HttpRequest&) {
      return Reply::Status(200, R"({"data":{"id":5,"name":"read","public_key":"ssh-ed25519 AAAA"}})");
    });
  }

  // Reads with `ds` configured on the fake platform (or not configured).
  fw::DataSourceReadResponse read(listDataSource& ds, bool configured = true) {
    if (configured) {
      auto client = klclient::New("http://fake.invalid/v1", "t", "ua", {klclient::WithHTTPDoer(doer)});
      EXPECT_TRUE(client.ok());
      fw::DataSourceConfigureResponse cr;
      ds.Configure({.provider_data = ClientPtr(*client)}, cr);
    }
    const fw::Data config(schema, fw::Value::Object(schema->ValueType(), {{"name", fw::Value::String("web")}}),
                          "Configuration");
    fw::DataSourceReadResponse resp{fw::Data(schema, fw::Value::Null(schema->ValueType()), "State")};
    ds.Read(base::Context::Background(), {config}, resp);
    return resp;
  }

  std::shared_ptr<klclient::testing::FakeDoer> doer = std::make_shared<klclient::testing::FakeDoer>();
  std::shared_ptr<fw::Schema> schema;
};

// A type's name is the provider's with the type's suffix.
TEST(Skeletons, NameTheTypeAfterTheProvider) {
  probeResource r;
  fw::ResourceMetadataResponse rm;
  r.Metadata({.provider_type_name = "kalvora"}, rm);
  EXPECT_EQ(rm.type_name, "kalvora_probe");
  listDataSource ds;
  fw::DataSourceMetadataResponse dm;
  ds.Metadata({.provider_type_name = "kalvora"}, dm);
  EXPECT_EQ(dm.type_name, "kalvora_list");
}

// A data source reads its configuration into the model, and the hook's
// model becomes the state unless the hook failed.
TEST_F(DataSourceSkeletonTest, TheHooksModelBecomesTheState) {
  listDataSource ds;
  const auto unconfigured = read(ds, false);
  EXPECT_EQ(summaries(unconfigured.diagnostics), std::vector<std::string>{"The provider is not configured"});

  const auto ok = read(ds);
  EXPECT_FALSE(ok.diagnostics.HasError());
  EXPECT_EQ(ok.state.Raw().Attr("name").AsString(), "web read");

  ds.fail = "Image not found";
  const auto failed = read(ds);
  EXPECT_EQ(summaries(failed.diagnostics), std::vector<std::string>{"Image not found"});
  EXPECT_TRUE(failed.state.IsNull());
}

// A platform error the hook returns is the type's read failure with the
// platform's text; the plain not_found says the project is unavailable only
// for a type whose read is the project's own. Nothing is written to state.
TEST_F(DataSourceSkeletonTest, ReportsTheReadsPlatformError) {
  const std::string kDetail = R"("detail":"no such project")";
  struct Case {
    std::string name;
    bool projectNotFound;
    Reply reply;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {"project gone, the project's own read", true, Reply::Problem(404, "not_found", kDetail),
       "The project is unavailable"},
      {"not_found, a read beyond the project", false, Reply::Problem(404, "not_found", kDetail),
       "Could not list the things"},
      {"another failure", true, Reply::Problem(422, "invalid_request", kDetail), "Could not list the things"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    doer->SetHandler([&](const klapi::HttpRequest&) { return c.reply; });
    listDataSource ds(c.projectNotFound);
    const auto resp = read(ds);
    ASSERT_EQ(summaries(resp.diagnostics), std::vector<std::string>{c.summary});
    EXPECT_NE(resp.diagnostics.begin()->detail.find("no such project"), std::string::npos);
    EXPECT_TRUE(resp.state.IsNull());
  }
}

}  // namespace
}  // namespace provider
