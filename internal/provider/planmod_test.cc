/*
 * Tests the plan modifiers by building framework requests by hand. run hands a modifier one
 * attribute's values and a one-attribute object for the whole prior state and plan, which is null
 * on create or destroy. runServerUpdate builds the size attributes' configuration, prior state and
 * unmodified plan as the framework would. The last size test plans a whole server through the
 * provider harness. Tables cover the adopted rule, replacement on change, the trimmed-text
 * comparison and when a size keeps its prior value.
 */
#include "internal/provider/planmod.h"

#include <gtest/gtest.h>

#include "internal/provider/client_base.h"
#include "internal/provider/provider_testing.h"

namespace provider {
namespace {

namespace fw = framework;
using fw::Type;
using fw::Value;

// The plan kinds a modifier can see: the whole prior state and plan are null
// on create and destroy respectively.
enum class Kind { kCreate, kUpdate, kDestroy };

// One modifier call. kind decides whether the whole prior state or the whole plan is null. The
// *_value fields are the attribute's own configuration, plan and prior values. adopted_key writes
// "true" under the private key "adopted".
struct Call {
  Kind kind = Kind::kUpdate;
  Value config_value;
  Value plan_value;
  Value state_value;
  bool adopted_key = false;
  // Whole-object extras (gpu_package, plan_id) for the size modifier.
  std::map<std::string, Value> plan_attrs;
  // When a map is empty, run uses its one-attribute object instead. When a map is given, it
  // becomes the whole plan or prior state, which sizeUseStateForUnknown reads gpu_package and
  // plan_id from.
  std::map<std::string, Value> state_attrs;
};

// Builds a Call from positional arguments so that each table row fits on a line. The defaults
// leave the private state without the key and both whole objects at run's one-attribute object.
Call C(Kind kind, Value config, Value plan, Value state, bool adoptedKey = false,
       std::map<std::string, Value> planAttrs = {}, std::map<std::string, Value> stateAttrs = {}) {
  Call c;
  c.kind = kind;
  c.config_value = std::move(config);
  c.plan_value = std::move(plan);
  c.state_value = std::move(state);
  c.adopted_key = adoptedKey;
  c.plan_attrs = std::move(planAttrs);
  c.state_attrs = std::move(stateAttrs);
  return c;
}

// Builds a request the way the framework would for one attribute, runs the modifier and returns
// the response. The response's plan value starts at the planned value, so a modifier that returns
// early leaves the plan as it was.
fw::PlanModifierResponse run(const fw::PlanModifier& m, const Call& c) {
  fw::PrivateState priv;
  fw::Diagnostics d;
  // The diagnostics from SetKey are not checked; the Adopted test shows that the key set here is
  // read back.
  if (c.adopted_key) priv.SetKey("adopted", "true", d);
  const Value some = Value::Object({{"x", Value::String("whole")}});
  fw::PlanModifierRequest req;
  req.path = fw::Path::Root("attr");
  req.config_value = c.config_value;
  req.plan_value = c.plan_value;
  req.state_value = c.state_value;
  // On destroy the whole plan is a null of the object's type, which is the case planNull covers in
  // adopted.
  req.plan =
      c.kind == Kind::kDestroy ? Value::Null(some.type()) : (c.plan_attrs.empty() ? some : Value::Object(c.plan_attrs));
  req.state = c.kind == Kind::kCreate ? Value::Null(some.type())
                                      : (c.state_attrs.empty() ? some : Value::Object(c.state_attrs));
  // The configuration is the plan, so for the size modifier plan_attrs act as the configured
  // gpu_package and plan_id. In "plan changed", plan_id is configured as 6 against a prior 5, so
  // settledByConfig keeps 6, the comparison fails and the size stays unknown.
  req.config = req.plan;
  req.private_state = &priv;
  fw::PlanModifierResponse resp;
  // Preset to the planned value, as the framework does before a modifier runs. The tests read the
  // response's plan value, so a modifier that wrote nothing still reports the plan.
  resp.plan_value = c.plan_value;
  m.Modify(req, resp);
  return resp;
}

// Shorthands for known, null and unknown strings and numbers, so each case row reads as its three
// values.
Value Str(const char* s) { return Value::String(s); }
Value NullStr() { return Value::Null(Type::String()); }
Value UnkStr() { return Value::Unknown(Type::String()); }
Value Int(int64_t v) { return Value::Int(v); }
Value NullInt() { return Value::Null(Type::Number()); }
Value UnkInt() { return Value::Unknown(Type::Number()); }

// Each call after the first flips one input away from the one passing combination, so every
// condition is shown to be needed on its own.
TEST(Adopted, NeedsAllFourConditions) {
  fw::PrivateState priv;
  fw::Diagnostics d;
  EXPECT_FALSE(adopted(false, false, true, &priv));  // no key
  priv.SetKey("adopted", "true", d);
  EXPECT_TRUE(adopted(false, false, true, &priv));
  EXPECT_FALSE(adopted(true, false, true, &priv));    // create
  EXPECT_FALSE(adopted(false, true, true, &priv));    // destroy
  EXPECT_FALSE(adopted(false, false, false, &priv));  // the prior state holds a value
  EXPECT_FALSE(adopted(false, false, true, nullptr));
  // Only the exact text "true" counts. Overwriting the key with "false" turns adoption off again.
  priv.SetKey("adopted", "false", d);
  EXPECT_FALSE(adopted(false, false, true, &priv));
}

// replaceUnlessAdopted compares with exact equality. An unknown plan against a known 3 differs and
// replaces. A null prior against a planned 3 replaces unless the resource is adopted. A planned
// null never replaces.
TEST(ReplaceUnlessAdopted, ReplacesRealChangesOnly) {
  const Value setA = Value::Set(Type::String(), {Str("a"), Str("b")});
  const Value setB = Value::Set(Type::String(), {Str("b"), Str("a")});
  struct Case {
    const char* name;
    Call call;
    bool replace;
  } cases[] = {
      {"create", C(Kind::kCreate, Int(3), Int(3), NullInt()), false},
      {"destroy", C(Kind::kDestroy, NullInt(), NullInt(), Int(3)), false},
      {"unchanged", C(Kind::kUpdate, Int(3), Int(3), Int(3)), false},
      {"changed", C(Kind::kUpdate, Int(4), Int(4), Int(3)), true},
      {"planned unknown against a known prior", C(Kind::kUpdate, UnkInt(), UnkInt(), Int(3)), true},
      {"removed from the configuration", C(Kind::kUpdate, NullInt(), NullInt(), Int(3)), false},
      {"appears on a plain resource", C(Kind::kUpdate, Int(3), Int(3), NullInt()), true},
      {"appears on an adopted resource", C(Kind::kUpdate, Int(3), Int(3), NullInt(), true), false},
      {"changes on an adopted resource that had a value", C(Kind::kUpdate, Int(4), Int(4), Int(3), true), true},
      {"sets compare as sets", C(Kind::kUpdate, setB, setB, setA), false},
  };
  // The modifier is stateless, so one instance serves every row.
  replaceUnlessAdopted m;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto resp = run(m, c.call);
    EXPECT_EQ(resp.requires_replace, c.replace);
    // The modifier only decides replacement; it never rewrites the planned value.
    EXPECT_TRUE(resp.plan_value.Equals(c.call.plan_value));  // never changes the plan
  }
}

// Unlike replaceUnlessAdopted, an unknown plan and a null prior never replace here. The no-break
// space in "leading blanks only" is trimmed like an ordinary blank, while a doubled inner blank
// still counts as a change.
TEST(ReplaceIfTrimmedDiffers, IgnoresEdgeSpace) {
  struct Case {
    const char* name;
    Call call;
    bool replace;
  } cases[] = {
      {"create", C(Kind::kCreate, Str("k"), Str("k"), NullStr()), false},
      {"destroy", C(Kind::kDestroy, NullStr(), NullStr(), Str("k")), false},
      {"trailing newline only", C(Kind::kUpdate, Str("key\n"), Str("key\n"), Str("key")), false},
      {"leading blanks only", C(Kind::kUpdate, Str("\u00a0 key"), Str("\u00a0 key"), Str("key")), false},
      {"different text", C(Kind::kUpdate, Str("other"), Str("other"), Str("key")), true},
      {"inner blank differs", C(Kind::kUpdate, Str("a  b"), Str("a  b"), Str("a b")), true},
      {"planned unknown", C(Kind::kUpdate, UnkStr(), UnkStr(), Str("key")), false},
      {"null prior (after an import)", C(Kind::kUpdate, Str("key"), Str("key"), NullStr()), false},
  };
  replaceIfTrimmedDiffers m;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(run(m, c.call).requires_replace, c.replace);
  }
}

// Traces: in "package and plan unchanged" gpu_package is left out and settles to its prior null,
// and plan_id is configured as 5 against a prior 5, so the prior 4 is kept. "planned value known"
// returns at once because the planned 8 is not unknown. "create" returns because the whole prior
// state is null, so the plan stays unknown.
TEST(SizeUseStateForUnknown, KeepsTheSizeWhileThePackageStays) {
  const Value pkgA = Str("l40s-1x");
  const Value pkgB = Str("h100-1x");
  // Builds the two attributes that decide a size, used both as the configuration and as the prior
  // state of a row.
  auto attrs = [](Value pkg, Value plan) {
    return std::map<std::string, Value>{{"gpu_package", std::move(pkg)}, {"plan_id", std::move(plan)}};
  };
  struct Case {
    const char* name;
    Call call;
    Value want;
  } cases[] = {
      {"package and plan unchanged",
       C(Kind::kUpdate, NullInt(), UnkInt(), Int(4), false, attrs(NullStr(), Int(5)), attrs(NullStr(), Int(5))),
       Int(4)},
      {"same package",
       C(Kind::kUpdate, NullInt(), UnkInt(), Int(16), false, attrs(pkgA, NullInt()), attrs(pkgA, NullInt())), Int(16)},
      {"plan changed",
       C(Kind::kUpdate, NullInt(), UnkInt(), Int(4), false, attrs(NullStr(), Int(6)), attrs(NullStr(), Int(5))),
       UnkInt()},
      {"plan not known yet",
       C(Kind::kUpdate, NullInt(), UnkInt(), Int(4), false, attrs(NullStr(), UnkInt()), attrs(NullStr(), Int(5))),
       UnkInt()},
      {"package changed",
       C(Kind::kUpdate, NullInt(), UnkInt(), Int(16), false, attrs(pkgB, NullInt()), attrs(pkgA, NullInt())), UnkInt()},
      {"package not known yet",
       C(Kind::kUpdate, NullInt(), UnkInt(), Int(16), false, attrs(UnkStr(), NullInt()), attrs(pkgA, NullInt())),
       UnkInt()},
      {"own configuration unknown",
       C(Kind::kUpdate, UnkInt(), UnkInt(), Int(4), false, attrs(NullStr(), Int(5)), attrs(NullStr(), Int(5))),
       UnkInt()},
      {"planned value known",
       C(Kind::kUpdate, Int(8), Int(8), Int(4), false, attrs(NullStr(), Int(5)), attrs(NullStr(), Int(5))), Int(8)},
      {"create", C(Kind::kCreate, NullInt(), UnkInt(), NullInt(), false, attrs(NullStr(), Int(5)), {}), UnkInt()},
  };
  // Stateless, so one instance runs every row.
  sizeUseStateForUnknown m;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto resp = run(m, c.call);
    EXPECT_TRUE(resp.plan_value.Equals(c.want)) << resp.plan_value.Text();
    // The size modifier only ever fills in a plan value; it never asks for replacement.
    EXPECT_FALSE(resp.requires_replace);
  }
}

// A server update as the framework hands it to the modifier of one size
// attribute: the configuration and prior state of the attributes that decide
// the size, and the plan as it was before any modifier ran, where every one
// of them that the configuration leaves null is unknown.
struct ServerUpdate {
  const char* name;
  const char* attr;
  std::map<std::string, Value> config;  // configured values; the rest is null
  std::map<std::string, Value> prior;   // prior values; the rest is null
  Value want;
  // A create makes the whole prior state, and the attribute's prior value, null.
  Kind kind = Kind::kUpdate;
};

// The plan is built as the framework hands it over before any modifier runs: every attribute the
// configuration leaves null is unknown. From this plan alone the modifier could not tell an
// unchanged plan_id from a changed one; it has to settle values from the configuration.
fw::PlanModifierResponse runServerUpdate(const ServerUpdate& u) {
  const std::map<std::string, Type> types = {{"gpu_package", Type::String()},
                                             {"plan_id", Type::Number()},
                                             {"cores", Type::Number()},
                                             {"memory_mb", Type::Number()},
                                             {"disk_gb", Type::Number()}};
  std::map<std::string, Value> config, plan, prior;
  for (const auto& [name, type] : types) {
    config[name] = u.config.count(name) ? u.config.at(name) : Value::Null(type);
    // This is where a left-out plan_id or gpu_package becomes unknown in the plan even though its
    // prior value would be kept.
    plan[name] = config[name].IsNull() ? Value::Unknown(type) : config[name];
    prior[name] = u.prior.count(name) ? u.prior.at(name) : Value::Null(type);
  }
  fw::PrivateState priv;
  fw::PlanModifierRequest req;
  req.path = fw::Path::Root(u.attr);
  req.config = Value::Object(config);
  req.plan = Value::Object(plan);
  req.state = u.kind == Kind::kCreate ? Value::Null(req.plan.type()) : Value::Object(prior);
  req.config_value = config[u.attr];
  req.plan_value = plan[u.attr];
  // On create the attribute's prior value is a null of its own type, matching the null whole
  // state.
  req.state_value = u.kind == Kind::kCreate ? Value::Null(types.at(u.attr)) : prior[u.attr];
  req.private_state = &priv;
  fw::PlanModifierResponse resp;
  // Preset to the planned value, so an early return leaves the attribute unknown or as configured.
  resp.plan_value = req.plan_value;
  sizeUseStateForUnknown().Modify(req, resp);
  return resp;
}

// Traces: in the slider case plan_id is left out and settles to its prior null, so the null is
// kept and never turns unknown. In "package server: package left out", an empty configuration
// settles gpu_package to its prior package, so disk_gb keeps 500. In "package first set", the
// configured package differs from the prior null, so cores stays unknown.
TEST(SizeUseStateForUnknown, DecidesFromTheConfigurationNotTheUnmodifiedPlan) {
  const std::map<std::string, Value> slider = {{"cores", Int(2)}, {"memory_mb", Int(4096)}, {"disk_gb", Int(40)}};
  const std::map<std::string, Value> planSized = {
      {"plan_id", Int(101)}, {"cores", Int(2)}, {"memory_mb", Int(4096)}, {"disk_gb", Int(40)}};
  const std::map<std::string, Value> packaged = {
      {"gpu_package", Str("l40s-1x")}, {"cores", Int(16)}, {"memory_mb", Int(65536)}, {"disk_gb", Int(500)}};
  // The three prior maps stand for servers sized by explicit numbers, by plan_id and by
  // gpu_package. Each row names the one attribute whose modifier runs.
  const std::vector<ServerUpdate> cases = {
      // The size stays: nothing that defines it changes.
      {"slider server: plan_id left out stays null", "plan_id", slider, slider, NullInt()},
      {"plan-sized server: cores with the plan unchanged", "cores", {{"plan_id", Int(101)}}, planSized, Int(2)},
      {"plan-sized server: memory with the plan unchanged", "memory_mb", {{"plan_id", Int(101)}}, planSized, Int(4096)},
      {"plan-sized server: disk with the plan unchanged", "disk_gb", {{"plan_id", Int(101)}}, planSized, Int(40)},
      {"package server: cores with the package unchanged",
       "cores",
       {{"gpu_package", Str("l40s-1x")}},
       packaged,
       Int(16)},
      {"package server: plan_id left out stays null",
       "plan_id",
       {{"gpu_package", Str("l40s-1x")}},
       packaged,
       NullInt()},
      {"package server: package left out keeps its prior value", "disk_gb", {}, packaged, Int(500)},
      // The size is not known until apply.
      {"plan changed", "cores", {{"plan_id", Int(102)}}, planSized, UnkInt()},
      {"plan configured but unknown", "memory_mb", {{"plan_id", UnkInt()}}, planSized, UnkInt()},
      {"plan_id itself configured but unknown", "plan_id", {{"plan_id", UnkInt()}}, planSized, UnkInt()},
      {"package changed", "cores", {{"gpu_package", Str("h100-1x")}}, packaged, UnkInt()},
      {"package configured but unknown", "cores", {{"gpu_package", UnkStr()}}, packaged, UnkInt()},
      {"package first set on a server that had none", "cores", {{"gpu_package", Str("l40s-1x")}}, slider, UnkInt()},
      {"own size configured but unknown", "cores", {{"cores", UnkInt()}, {"memory_mb", Int(4096)}}, slider, UnkInt()},
      {"create", "cores", {{"plan_id", Int(101)}}, {}, UnkInt(), Kind::kCreate},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto resp = runServerUpdate(c);
    EXPECT_TRUE(resp.plan_value.Equals(c.want)) << resp.plan_value.Text();
    EXPECT_FALSE(resp.requires_replace);
    // No row produces diagnostics, so every decision shows only in the planned value.
    EXPECT_TRUE(resp.diagnostics.empty());
  }
}

// Through the framework's whole plan of kalvora_server: a change of labels
// alone plans no size and no plan, whichever way the server is sized.
TEST(SizeUseStateForUnknown, ALabelsOnlyChangePlansNoSize) {
  // Each case builds a prior state, changes only the tags in the configuration, and checks that
  // the full plan through the harness leaves every size attribute at its prior value and asks for
  // no replacement.
  const std::string kServer = "kalvora_server";
  provider::testing::ProviderHarness h;
  ASSERT_FALSE(h.configure().HasError());
  const fw::Type type = h.resourceType(kServer);
  const Value oneTag = Value::Set(Type::String(), {Str("web")});
  const Value twoTags = Value::Set(Type::String(), {Str("web"), Str("prod")});
  // The configuration, and what the platform reported beyond it.
  struct Case {
    const char* name;
    std::map<std::string, Value> config;
    std::map<std::string, Value> observed;
  };
  const std::vector<Case> cases = {
      {"slider server",
       {{"server_type_id", Int(1)}, {"cores", Int(2)}, {"memory_mb", Int(4096)}, {"disk_gb", Int(40)}},
       {}},
      {"plan-sized server",
       {{"server_type_id", Int(2)}, {"plan_id", Int(101)}},
       {{"cores", Int(2)}, {"memory_mb", Int(4096)}, {"disk_gb", Int(40)}}},
      {"package server",
       {{"server_type_id", Int(3)}, {"gpu_package", Str("l40s-1x")}},
       {{"cores", Int(16)}, {"memory_mb", Int(65536)}, {"disk_gb", Int(500)}}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, Value> config = c.config;
    config["image"] = Str("ubuntu-2404");
    config["name"] = Str("web-1");
    std::map<std::string, Value> prior;
    // The prior state starts with every attribute of the resource type null and is then overlaid
    // in order. Configured values come first and then what the platform reported, so an observed
    // size is what the plan has to keep.
    for (const auto& [k, t] : type.attributes()) prior[k] = Value::Null(t);
    for (const auto& [k, v] : config) prior[k] = v;
    for (const auto& [k, v] : c.observed) prior[k] = v;
    prior["id"] = Int(42);
    prior["status"] = Str("running");
    prior["started"] = Value::Bool(true);
    prior["tags"] = oneTag;
    // The tags change after the prior state is built, so they are the only difference between
    // prior and configuration.
    config["tags"] = twoTags;

    // Planning against the prior state runs every attribute's modifiers together, as the framework
    // would.
    const auto planned = h.plan(kServer, Value::Object(type, prior), h.resourceObject(kServer, config));
    EXPECT_EQ(provider::testing::errorSummaries(planned.diagnostics), std::vector<std::string>{});
    EXPECT_TRUE(planned.requires_replace.empty());
    // gpu_package is checked too, so a server sized without a package keeps its null instead of
    // planning an unknown.
    for (const char* attr : {"plan_id", "cores", "memory_mb", "disk_gb", "gpu_package"}) {
      EXPECT_TRUE(planned.planned_state.Attr(attr).Equals(prior[attr]))
          << attr << ": " << planned.planned_state.Attr(attr).Text();
    }
    EXPECT_TRUE(planned.planned_state.Attr("tags").Equals(twoTags));
  }
}

TEST(PlanModifiers, DescribeThemselves) {
  EXPECT_EQ(replaceUnlessAdoptedObject()->Description(),
            "a change recreates the server; a value appearing on an imported server does not count as a change");
  EXPECT_EQ(replaceIfTrimmedDiffersModifier()->Description(),
            "a change recreates the resource; leading and trailing whitespace does not count as a change");
  EXPECT_EQ(sizeUseStateForUnknownModifier()->Description(),
            "keeps the size from state while the package that defines it stays the same");
}

}  // namespace
}  // namespace provider
