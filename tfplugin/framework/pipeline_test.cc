// The plan, apply, read, import and upgrade pipelines, driven the way the
// hosts drive them: decoded values in, values and private bytes out.
#include <gtest/gtest.h>

#include <chrono>

#include "tfplugin/framework/engine.h"
#include "tfplugin/framework/planmodifiers.h"
#include "tfplugin/framework/privatestate.h"
#include "tfplugin/framework/testprovider/testprovider.h"
#include "tfplugin/framework/timeouts.h"

namespace framework {
namespace {

// A resource whose schema and behaviour each test chooses.
struct Hooks {
  // The schema the probe resource reports. The fixture fills it in, and tests add attributes or
  // modifiers to it before the engine is first built.
  framework::Schema schema;
  // Each hook is optional: an unset one makes the matching probe method do nothing. So Delete with
  // no remove hook simply succeeds.
  std::function<void(const CreateRequest&, CreateResponse&)> create;
  std::function<void(const UpdateRequest&, UpdateResponse&)> update;
  std::function<void(const DeleteRequest&, DeleteResponse&)> remove;
  std::function<void(const ReadRequest&, ReadResponse&)> read;
  std::function<void(const ModifyPlanRequest&, ModifyPlanResponse&)> modify_plan;
  std::function<void(const ImportStateRequest&, ImportStateResponse&)> import;
};

// Forwards every resource call to the shared Hooks, so a test can swap a hook between engine calls
// and the next call uses the new one.
class probeResource final : public Resource, public ResourceWithModifyPlan, public ResourceWithImportState {
 public:
  explicit probeResource(std::shared_ptr<Hooks> h) : h_(std::move(h)) {}
  void Metadata(const ResourceMetadataRequest&, ResourceMetadataResponse& resp) override { resp.type_name = "t_probe"; }
  // Copies the hooks' schema as it stands at the moment of the call.
  void Schema(ResourceSchemaResponse& resp) override { resp.schema = h_->schema; }
  void Create(const base::Context&, const CreateRequest& req, CreateResponse& resp) override {
    if (h_->create) h_->create(req, resp);
  }
  void Read(const base::Context&, const ReadRequest& req, ReadResponse& resp) override {
    if (h_->read) h_->read(req, resp);
  }
  void Update(const base::Context&, const UpdateRequest& req, UpdateResponse& resp) override {
    if (h_->update) h_->update(req, resp);
  }
  void Delete(const base::Context&, const DeleteRequest& req, DeleteResponse& resp) override {
    if (h_->remove) h_->remove(req, resp);
  }
  void ModifyPlan(const base::Context&, const ModifyPlanRequest& req, ModifyPlanResponse& resp) override {
    if (h_->modify_plan) h_->modify_plan(req, resp);
  }
  void ImportState(const base::Context&, const ImportStateRequest& req, ImportStateResponse& resp) override {
    if (h_->import) h_->import(req, resp);
  }

 private:
  std::shared_ptr<Hooks> h_;
};

// Registers just the probe resource and no data sources. Its provider schema is empty and
// Configure does nothing.
class probeProvider final : public Provider {
 public:
  explicit probeProvider(std::shared_ptr<Hooks> h) : h_(std::move(h)) {}
  void Metadata(ProviderMetadataResponse& resp) override { resp.type_name = "t"; }
  void Schema(ProviderSchemaResponse&) override {}
  void Configure(const base::Context&, const ProviderConfigureRequest&, ProviderConfigureResponse&) override {}
  std::vector<ResourceFactory> Resources() override {
    // Copies the shared pointer into the factory, so every resource it makes uses the same Hooks
    // as the fixture.
    auto h = h_;
    return {[h] { return std::make_unique<probeResource>(h); }};
  }
  std::vector<DataSourceFactory> DataSources() override { return {}; }

 private:
  std::shared_ptr<Hooks> h_;
};

// A modifier that records that it ran.
std::shared_ptr<const PlanModifier> Recorder(int* calls) {
  return planmodifier::Func("records calls", [calls](const PlanModifierRequest&, PlanModifierResponse&) { ++*calls; });
}

// The base schema has four attribute kinds the tests check against: id Computed, name Required, x
// Optional+Computed, and d Optional+Computed with a default.
class Pipeline : public ::testing::Test {
 protected:
  Pipeline() : hooks_(std::make_shared<Hooks>()) {
    auto& a = hooks_->schema.block.attributes;
    a["id"] = StringAttribute().Computed();
    a["name"] = StringAttribute().Required();
    a["x"] = StringAttribute().Optional().Computed();
    a["d"] = StringAttribute().Optional().Computed().Default(Value::String("dflt"));
  }
  // Built on first use, so schema and hook edits made at the start of a test body are in place
  // before the engine queries the provider.
  Engine& engine() {
    if (!engine_) engine_ = std::make_unique<Engine>(std::make_shared<probeProvider>(hooks_));
    return *engine_;
  }
  // Object type of the current schema. Obj leaves members out of its map as null, which the
  // UseStateForUnknown test's prior state relies on.
  Type T() { return engine().ResourceSchema("t_probe")->ValueType(); }
  Value Obj(std::map<std::string, Value> m) { return Value::Object(T(), std::move(m)); }
  // priv carries the prior private bytes, empty by default.
  PlanOutput Plan(const Value& prior, const Value& proposed, const Value& config, std::string priv = "") {
    return engine().PlanResourceChange(base::Context::Background(),
                                       PlanInput{"t_probe", prior, proposed, config, std::move(priv), {true, false}});
  }
  Value Null() { return Value::Null(T()); }

  std::shared_ptr<Hooks> hooks_;
  std::unique_ptr<Engine> engine_;
};

// A plan marks the Computed attributes unknown either all together or not at all, depending on
// whether anything in the config changed.
TEST_F(Pipeline, UnknownMarkingIsAllOrNothing) {
  const Value s = Value::String("dflt");
  Value prior = Obj({{"id", Value::String("1")}, {"name", Value::String("a")}, {"x", Value::String("p")}, {"d", s}});
  // id (Computed) and x (Optional+Computed, never configured) are the values that can turn
  // unknown. name is the only thing a config changes.
  struct Case {
    const char* name;
    Value prior, proposed, config;
    bool id_unknown, x_unknown;
  } cases[] = {
      {"create", Null(), Obj({{"name", Value::String("a")}}), Obj({{"name", Value::String("a")}}), true, true},
      {"update of another attribute", prior,
       Obj({{"id", Value::String("1")}, {"name", Value::String("b")}, {"x", Value::String("p")}, {"d", s}}),
       Obj({{"name", Value::String("b")}}), true, true},
      {"no-op", prior, prior, Obj({{"name", Value::String("a")}}), false, false},
  };
  // In the update case the proposed state still carries id "1" and x "p" from prior. Both still
  // plan unknown because name moved from "a" to "b". The no-op case keeps both known.
  for (const auto& c : cases) {
    PlanOutput out = Plan(c.prior, c.proposed, c.config);
    ASSERT_FALSE(out.diagnostics.HasError()) << c.name;
    EXPECT_EQ(out.planned_state.Attr("id").IsUnknown(), c.id_unknown) << c.name;
    EXPECT_EQ(out.planned_state.Attr("x").IsUnknown(), c.x_unknown) << c.name;
    // No config sets d, so the default "dflt" fills it in every case. That includes create, where
    // the proposed state leaves d out.
    EXPECT_TRUE(out.planned_state.Attr("d").Equals(s)) << c.name << ": the default replaces null, never unknown";
    // name is Required, so the plan carries exactly the configured value.
    EXPECT_TRUE(out.planned_state.Attr("name").Equals(c.config.Attr("name"))) << c.name;
  }
}

TEST_F(Pipeline, RequiresReplaceComparesPlanWithPriorState) {
  auto& a = hooks_->schema.block.attributes;
  // zone replaces when its planned value differs from prior. id gets RequiresReplace without
  // UseStateForUnknown, so a plan that turns it unknown also counts as a change.
  a["zone"] = StringAttribute().Optional().PlanModifiers({planmodifier::RequiresReplace()});
  a["id"].PlanModifiers({planmodifier::RequiresReplace()});  // Computed without UseStateForUnknown
  // kept lists UseStateForUnknown first, so the prior "k" is back in the plan before
  // RequiresReplace compares it, and kept never asks for replacement.
  a["kept"] =
      StringAttribute().Computed().PlanModifiers({planmodifier::UseStateForUnknown(), planmodifier::RequiresReplace()});
  const Value s = Value::String("dflt");
  Value prior = Obj({{"id", Value::String("1")},
                     {"name", Value::String("a")},
                     {"zone", Value::String("z1")},
                     {"kept", Value::String("k")},
                     {"d", s}});
  // Overlays the given members on the prior state, so each update case differs from prior only
  // where it says.
  auto with = [&](std::map<std::string, Value> m) {
    auto members = prior.Members();
    for (auto& [k, v] : m) members[k] = v;
    return Obj(members);
  };
  // want lists replacement paths as strings, in the order the engine reports them. Create and
  // destroy never replace, while dropping zone (null against prior "z1") counts as a change.
  struct Case {
    const char* name;
    Value prior, proposed, config;
    std::vector<std::string> want;
  } cases[] = {
      {"create",
       Null(),
       Obj({{"name", Value::String("a")}, {"zone", Value::String("z1")}}),
       Obj({{"name", Value::String("a")}, {"zone", Value::String("z1")}}),
       {}},
      {"destroy", prior, Null(), Null(), {}},
      {"no change", prior, prior, Obj({{"name", Value::String("a")}, {"zone", Value::String("z1")}}), {}},
      {"zone changes; id turned unknown replaces too",
       prior,
       with({{"zone", Value::String("z2")}}),
       Obj({{"name", Value::String("a")}, {"zone", Value::String("z2")}}),
       {"id", "zone"}},
      {"zone removed",
       prior,
       with({{"zone", Value::Null(Type::String())}}),
       Obj({{"name", Value::String("a")}}),
       {"id", "zone"}},
  };
  for (const auto& c : cases) {
    PlanOutput out = Plan(c.prior, c.proposed, c.config);
    ASSERT_FALSE(out.diagnostics.HasError()) << c.name;
    std::vector<std::string> got;
    for (const auto& p : out.requires_replace) got.push_back(p.String());
    EXPECT_EQ(got, c.want) << c.name;
    // Only update and no-op cases have both a prior and a plan for kept, and there the prior "k"
    // must survive.
    if (!c.proposed.IsNull() && !c.prior.IsNull()) {
      EXPECT_TRUE(out.planned_state.Attr("kept").Equals(Value::String("k"))) << c.name;
    }
  }
}

TEST_F(Pipeline, UseStateForUnknownCopiesEvenANullPriorValue) {
  auto& a = hooks_->schema.block.attributes;
  // id is null in prior, so on update UseStateForUnknown copies that null over the unknown plan.
  // nn uses the non-null variant and stays unknown.
  a["id"].PlanModifiers({planmodifier::UseStateForUnknown()});
  a["nn"] = StringAttribute().Computed().PlanModifiers({planmodifier::UseNonNullStateForUnknown()});
  Value prior = Obj({{"name", Value::String("a")}, {"d", Value::String("dflt")}});  // id and nn null
  Value proposed = Obj({{"name", Value::String("b")}, {"d", Value::String("dflt")}});
  PlanOutput update = Plan(prior, proposed, Obj({{"name", Value::String("b")}}));
  EXPECT_TRUE(update.planned_state.Attr("id").IsNull());
  EXPECT_TRUE(update.planned_state.Attr("nn").IsUnknown());
  // On create there is no prior state, so id stays unknown.
  PlanOutput create = Plan(Null(), proposed, Obj({{"name", Value::String("b")}}));
  EXPECT_TRUE(create.planned_state.Attr("id").IsUnknown());
}

TEST_F(Pipeline, DestroyRunsOnlyModifyPlanWithNullPlanAndConfig) {
  int attr_calls = 0;
  // Counts runs of name's attribute modifier, which a destroy plan must skip.
  hooks_->schema.block.attributes["name"].PlanModifiers({Recorder(&attr_calls)});
  bool saw_nulls = false;
  hooks_->modify_plan = [&](const ModifyPlanRequest& req, ModifyPlanResponse& resp) {
    // On destroy, ModifyPlan gets a null plan and config while the prior state is still set.
    saw_nulls = req.plan.IsNull() && req.config.IsNull() && !req.state.IsNull();
    resp.diagnostics.AddWarning("Destroying", "it goes");
  };
  Value prior = Obj({{"id", Value::String("1")}, {"name", Value::String("a")}});
  PlanOutput out = Plan(prior, Null(), Null());
  EXPECT_TRUE(saw_nulls);
  EXPECT_EQ(attr_calls, 0);
  EXPECT_TRUE(out.planned_state.IsNull());
  // The warning from ModifyPlan is the only diagnostic and comes back with its severity.
  ASSERT_EQ(out.diagnostics.size(), 1u);
  EXPECT_EQ(out.diagnostics.items()[0].severity, Severity::kWarning);

  // A ModifyPlan that puts a non-null plan back during destroy is refused with an error.
  hooks_->modify_plan = [&](const ModifyPlanRequest&, ModifyPlanResponse& resp) { resp.plan.SetRaw(prior); };
  PlanOutput bad = Plan(prior, Null(), Null());
  ASSERT_TRUE(bad.diagnostics.HasError());
  EXPECT_EQ(bad.diagnostics.items()[0].summary, "Unexpected Planned Resource State on Destroy");
}

TEST_F(Pipeline, ModifierErrorStopsThePassBeforeModifyPlan) {
  bool modify_plan_ran = false;
  hooks_->modify_plan = [&](const ModifyPlanRequest&, ModifyPlanResponse&) { modify_plan_ran = true; };
  int later = 0;
  // The first modifier adds an attribute error. The Recorder after it must then never run, and
  // neither must ModifyPlan.
  hooks_->schema.block.attributes["name"].PlanModifiers(
      {planmodifier::Func("fails",
                          [](const PlanModifierRequest& req, PlanModifierResponse& resp) {
                            resp.diagnostics.AddAttributeError(req.path, "No", "refused");
                          }),
       Recorder(&later)});
  PlanOutput out = Plan(Null(), Obj({{"name", Value::String("a")}}), Obj({{"name", Value::String("a")}}));
  EXPECT_TRUE(out.diagnostics.HasError());
  EXPECT_EQ(later, 0);
  EXPECT_FALSE(modify_plan_ran);
}

TEST_F(Pipeline, ModifiersChainAndSeeThePlanAsThePassBegan) {
  auto& a = hooks_->schema.block.attributes;
  Value seen_other;
  // On x, "second" receives "one" from "first" as its plan_value, so the chain yields "one+two".
  a["x"].PlanModifiers(
      {planmodifier::Func("first", [](const PlanModifierRequest&,
                                      PlanModifierResponse& resp) { resp.plan_value = Value::String("one"); }),
       planmodifier::Func("second", [](const PlanModifierRequest& req, PlanModifierResponse& resp) {
         resp.plan_value = Value::String(req.plan_value.AsString() + "+two");
       })});
  // id's modifier reads x from req.plan, which holds the plan as the pass began. Unset x is
  // unknown there, not "one+two".
  a["id"].PlanModifiers({planmodifier::Func("reads x", [&](const PlanModifierRequest& req, PlanModifierResponse&) {
    seen_other = Path::Root("x").Walk(req.plan);
  })});
  PlanOutput out = Plan(Null(), Obj({{"name", Value::String("a")}}), Obj({{"name", Value::String("a")}}));
  EXPECT_TRUE(out.planned_state.Attr("x").Equals(Value::String("one+two")));
  EXPECT_TRUE(seen_other.IsUnknown()) << "other attributes' modifications are not visible";
}

TEST_F(Pipeline, EmptyBlocksAreNullInsideAndEmptyOnTheWire) {
  Block inner;
  inner.attributes["v"] = StringAttribute().Optional();
  // rule is a list block with one optional attribute. timeouts adds a single nested block built by
  // the timeouts helper.
  hooks_->schema.block.blocks["rule"] = ListNestedBlock(inner);
  hooks_->schema.block.blocks["timeouts"] = timeouts::Field<{.create = std::chrono::minutes(20)}>::Block();
  Value seen;
  hooks_->modify_plan = [&](const ModifyPlanRequest& req, ModifyPlanResponse&) {
    seen = req.plan.GetAttribute(Path::Root("rule"));
  };
  Type rule = T().attributes().at("rule");
  // The config sets rule to an empty list. ModifyPlan sees it as null, yet the planned state
  // returned to the host holds a known empty list.
  Value config = Obj({{"name", Value::String("a")}, {"rule", Value::List(rule.element(), {})}});
  PlanOutput out = Plan(Null(), config, config);
  EXPECT_TRUE(seen.IsNull());
  EXPECT_TRUE(out.planned_state.Attr("rule").IsKnown());
  EXPECT_EQ(out.planned_state.Attr("rule").Length(), 0u);
  EXPECT_TRUE(out.planned_state.Attr("timeouts").IsNull()) << "an absent single block stays null";
}

TEST_F(Pipeline, WriteOnlyIsNullInEveryReturnedState) {
  hooks_->schema.block.attributes["secret"] = StringAttribute().Optional().WriteOnly();
  Value got_config;
  // Create records the secret it got through the config, then tries to store a value for it in the
  // new state.
  hooks_->create = [&](const CreateRequest& req, CreateResponse& resp) {
    got_config = req.config.GetAttribute(Path::Root("secret"));
    Value v = req.plan.Raw();
    resp.state.SetRaw(v);
    resp.state.SetAttribute(Path::Root("id"), Value::String("1"), resp.diagnostics);
    resp.state.SetAttribute(Path::Root("x"), Value::String("x"), resp.diagnostics);
    resp.state.SetAttribute(Path::Root("secret"), Value::String("leak"), resp.diagnostics);
  };
  Value config = Obj({{"name", Value::String("a")}, {"secret", Value::String("hunter22")}});
  PlanOutput plan = Plan(Null(), config, config);
  // The write-only value is in the config but not in the planned state.
  EXPECT_TRUE(plan.planned_state.Attr("secret").IsNull());
  ApplyOutput out = engine().ApplyResourceChange(base::Context::Background(),
                                                 ApplyInput{"t_probe", Null(), plan.planned_state, config, ""});
  ASSERT_FALSE(out.diagnostics.HasError());
  EXPECT_TRUE(got_config.Equals(Value::String("hunter22")));
  // Create set "leak", yet the returned state holds null for the write-only attribute.
  EXPECT_TRUE(out.new_state.Attr("secret").IsNull());
}

TEST_F(Pipeline, ApplyStartsCreateFromNullAndUpdateFromPriorState) {
  Value prior = Obj({{"id", Value::String("1")}, {"name", Value::String("a")}, {"x", Value::String("old")}});
  Value planned =
      Obj({{"id", Value::String("1")}, {"name", Value::String("b")}, {"x", Value::Unknown(Type::String())}});
  // Prior and planned differ in name and x. Matching prior afterwards shows Update's response
  // starts from the prior state, so x stays "old", not unknown.
  hooks_->update = [](const UpdateRequest&, UpdateResponse&) {};  // writes nothing
  ApplyOutput upd =
      engine().ApplyResourceChange(base::Context::Background(), ApplyInput{"t_probe", prior, planned, planned, ""});
  EXPECT_FALSE(upd.diagnostics.HasError());
  EXPECT_TRUE(upd.new_state.Equals(prior)) << "an Update that writes nothing returns the prior state";

  // A Create that sets nothing leaves the response state null, and that is an error.
  hooks_->create = [](const CreateRequest&, CreateResponse&) {};
  ApplyOutput create =
      engine().ApplyResourceChange(base::Context::Background(), ApplyInput{"t_probe", Null(), planned, planned, ""});
  ASSERT_TRUE(create.diagnostics.HasError());
  EXPECT_EQ(create.diagnostics.items()[0].summary, "Missing Resource State After Create");

  // Create sets the state and then an error, and both come back to the host.
  hooks_->create = [](const CreateRequest& req, CreateResponse& resp) {
    resp.state.SetRaw(req.plan.Raw());
    resp.diagnostics.AddError("Half done", "the object exists but failed later");
  };
  ApplyOutput half =
      engine().ApplyResourceChange(base::Context::Background(), ApplyInput{"t_probe", Null(), planned, planned, ""});
  EXPECT_TRUE(half.diagnostics.HasError());
  EXPECT_FALSE(half.new_state.IsNull()) << "what Create set is returned with its error (the host taints it)";
}

TEST_F(Pipeline, DeleteDropsStateAndPrivateUnlessItFails) {
  Value prior = Obj({{"id", Value::String("1")}, {"name", Value::String("a")}});
  Diagnostics d;
  // The prior private bytes hold one provider key, encoded by PrivateState.
  PrivateState ps;
  ps.SetKey("k", "1", d);
  std::string priv = ps.Encode(d);
  // No remove hook is set, so Delete succeeds and both the state and the private bytes come back
  // empty.
  ApplyOutput ok =
      engine().ApplyResourceChange(base::Context::Background(), ApplyInput{"t_probe", prior, Null(), Null(), priv});
  EXPECT_TRUE(ok.new_state.IsNull());
  EXPECT_TRUE(ok.private_state.empty());

  // When Delete reports an error, the prior state and prior private bytes are returned unchanged.
  hooks_->remove = [](const DeleteRequest&, DeleteResponse& resp) { resp.diagnostics.AddError("Busy", "try later"); };
  ApplyOutput failed =
      engine().ApplyResourceChange(base::Context::Background(), ApplyInput{"t_probe", prior, Null(), Null(), priv});
  EXPECT_TRUE(failed.new_state.Equals(prior));
  EXPECT_EQ(failed.private_state, priv);
}

TEST_F(Pipeline, ImportCarriesPrivateStateToReadAndPlan) {
  // Import sets only id and one provider key, so name stays null.
  hooks_->import = [](const ImportStateRequest& req, ImportStateResponse& resp) {
    resp.state.SetAttribute(Path::Root("id"), Value::String(req.id), resp.diagnostics);
    resp.private_state.SetKey("adopted", "true", resp.diagnostics);
  };
  std::optional<std::string> read_saw;
  hooks_->read = [&](const ReadRequest& req, ReadResponse&) {
    Diagnostics d;
    read_saw = req.private_state.GetKey("adopted", d);
  };
  ImportOutput imp = engine().ImportResourceState(base::Context::Background(), "t_probe", "42", {});
  ASSERT_FALSE(imp.diagnostics.HasError());
  // The framework adds its own period-prefixed key beside the provider's. Keys are written in
  // bytewise order, so that key comes first.
  EXPECT_EQ(imp.private_state, "{\".import_before_read\":\"dHJ1ZQ==\",\"adopted\":\"dHJ1ZQ==\"}");
  EXPECT_TRUE(imp.state.Attr("id").Equals(Value::String("42")));
  EXPECT_TRUE(imp.state.Attr("name").IsNull());

  // GetKey reaches only provider keys, so the read hook sees "adopted"; the framework key is
  // dropped from the bytes returned.
  ReadOutput read =
      engine().ReadResource(base::Context::Background(), ReadInput{"t_probe", imp.state, imp.private_state});
  ASSERT_TRUE(read_saw.has_value());
  EXPECT_EQ(*read_saw, "true");
  EXPECT_EQ(read.private_state, "{\"adopted\":\"dHJ1ZQ==\"}") << "the framework key is gone after the read";

  // An import hook that sets no state is an error.
  hooks_->import = [](const ImportStateRequest&, ImportStateResponse&) {};
  ImportOutput none = engine().ImportResourceState(base::Context::Background(), "t_probe", "42", {});
  ASSERT_TRUE(none.diagnostics.HasError());
  EXPECT_EQ(none.diagnostics.items()[0].summary, "Missing Resource Import State");
}

TEST_F(Pipeline, ReadCanRemoveTheResource) {
  // RemoveResource in Read gives a null new state and no diagnostics.
  hooks_->read = [](const ReadRequest&, ReadResponse& resp) { resp.state.RemoveResource(); };
  Value prior = Obj({{"id", Value::String("1")}, {"name", Value::String("a")}});
  ReadOutput out = engine().ReadResource(base::Context::Background(), ReadInput{"t_probe", prior, ""});
  EXPECT_TRUE(out.new_state.IsNull());
  EXPECT_TRUE(out.diagnostics.empty());
}

TEST_F(Pipeline, UpgradeReencodesStoredStateIgnoringRemovedAttributes) {
  Block inner;
  inner.attributes["v"] = StringAttribute().Optional();
  hooks_->schema.block.blocks["rule"] = ListNestedBlock(inner);
  // The stored version-0 JSON has an attribute the schema no longer has, and it is dropped without
  // a diagnostic.
  UpgradeOutput out = engine().UpgradeResourceState(base::Context::Background(), "t_probe", 0,
                                                    R"({"id":"1","name":"a","removed_long_ago":5,"x":null})");
  ASSERT_FALSE(out.diagnostics.HasError()) << out.diagnostics.items()[0].detail;
  EXPECT_TRUE(out.upgraded_state.Attr("id").Equals(Value::String("1")));
  // d is missing from the stored state and stays null, because the default is not applied during
  // upgrade.
  EXPECT_TRUE(out.upgraded_state.Attr("d").IsNull());
  // rule is absent from the stored state but comes back as a known empty list.
  EXPECT_EQ(out.upgraded_state.Attr("rule").Length(), 0u);
  EXPECT_TRUE(out.upgraded_state.Attr("rule").IsKnown());

  // Text that is not JSON fails with a read error.
  UpgradeOutput bad = engine().UpgradeResourceState(base::Context::Background(), "t_probe", 0, "{");
  ASSERT_TRUE(bad.diagnostics.HasError());
  EXPECT_EQ(bad.diagnostics.items()[0].summary, "Unable to Read Previously Saved State for UpgradeResourceState");
  // A stored version of 3 fails with the upgrade summary.
  UpgradeOutput newer = engine().UpgradeResourceState(base::Context::Background(), "t_probe", 3, "{}");
  EXPECT_EQ(newer.diagnostics.items()[0].summary, "Unable to Upgrade Resource State");
}

// A type name the provider never registered.
TEST_F(Pipeline, UnknownTypeIsReported) {
  PlanOutput out = engine().PlanResourceChange(base::Context::Background(), PlanInput{"t_nope", {}, {}, {}, "", {}});
  ASSERT_TRUE(out.diagnostics.HasError());
  EXPECT_EQ(out.diagnostics.items()[0].summary, "Resource Type Not Found");
}

// The test provider's thing: a whole create, no-op and update cycle with
// nested attributes, a default and UseStateForUnknown inside a nested object.
TEST(TestProvider, CreateThenNoOpThenUpdate) {
  Engine e(fwtest::NewProvider("0.0.0"));
  auto schema = e.ResourceSchema("kalvora_fwtest_thing");
  // The test stops at once if the schema lookup returns null.
  ASSERT_NE(schema, nullptr);
  const Type t = schema->ValueType();
  const Type net = t.attributes().at("network");
  // The config sets only name and the nested network's cidr.
  Value config = Value::Object(
      t, {{"name", Value::String("a")}, {"network", Value::Object(net, {{"cidr", Value::String("10.0.0.0/24")}})}});
  auto ctx = base::Context::Background();
  // On create the nested gateway is unknown and mode takes its default, "fast".
  PlanOutput plan =
      e.PlanResourceChange(ctx, PlanInput{"kalvora_fwtest_thing", Value::Null(t), config, config, "", {true}});
  ASSERT_FALSE(plan.diagnostics.HasError());
  EXPECT_TRUE(plan.planned_state.Attr("network").Attr("gateway").IsUnknown());
  EXPECT_TRUE(plan.planned_state.Attr("mode").Equals(Value::String("fast")));
  // Apply fills every value, including a gateway built from the cidr, as the expected string
  // shows.
  ApplyOutput applied = e.ApplyResourceChange(
      ctx, ApplyInput{"kalvora_fwtest_thing", Value::Null(t), plan.planned_state, config, plan.planned_private});
  ASSERT_FALSE(applied.diagnostics.HasError());
  EXPECT_TRUE(applied.new_state.IsWhollyKnown());
  EXPECT_TRUE(applied.new_state.Attr("network").Attr("gateway").Equals(Value::String("10.0.0.0/24-gw")));

  // The proposed state of an unchanged configuration is the prior state.
  PlanOutput noop = e.PlanResourceChange(
      ctx, PlanInput{"kalvora_fwtest_thing", applied.new_state, applied.new_state, config, "", {true}});
  EXPECT_TRUE(noop.planned_state.Equals(applied.new_state));

  // Only name changes. The proposed state starts from the applied state and config2 from the first
  // config.
  auto members = applied.new_state.Members();
  members["name"] = Value::String("b");
  Value proposed = Value::Object(t, members);
  auto cfg_members = config.Members();
  cfg_members["name"] = Value::String("b");
  Value config2 = Value::Object(t, cfg_members);
  PlanOutput upd =
      e.PlanResourceChange(ctx, PlanInput{"kalvora_fwtest_thing", applied.new_state, proposed, config2, "", {true}});
  // id and the nested gateway keep their prior values, while size becomes unknown.
  EXPECT_TRUE(upd.planned_state.Attr("id").Equals(applied.new_state.Attr("id")));
  EXPECT_TRUE(upd.planned_state.Attr("size").IsUnknown());
  EXPECT_TRUE(upd.planned_state.Attr("network").Attr("gateway").Equals(Value::String("10.0.0.0/24-gw")));
  ApplyOutput updated = e.ApplyResourceChange(
      ctx, ApplyInput{"kalvora_fwtest_thing", applied.new_state, upd.planned_state, config2, upd.planned_private});
  ASSERT_FALSE(updated.diagnostics.HasError());
  // Values the test provider computes on update.
  EXPECT_TRUE(updated.new_state.Attr("size").Equals(Value::Int(11)));
  EXPECT_TRUE(updated.new_state.Attr("revision").Equals(Value::Int(2)));
}

}  // namespace
}  // namespace framework
