#include "internal/provider/planmod.h"

#include <gtest/gtest.h>

#include "internal/provider/client_base.h"

namespace provider {
namespace {

namespace fw = framework;
using fw::Type;
using fw::Value;

// The plan kinds a modifier can see: the whole prior state and plan are null
// on create and destroy respectively.
enum class Kind { kCreate, kUpdate, kDestroy };

struct Call {
  Kind kind = Kind::kUpdate;
  Value config_value;
  Value plan_value;
  Value state_value;
  bool adopted_key = false;
  // Whole-object extras (gpu_package, plan_id) for the size modifier.
  std::map<std::string, Value> plan_attrs;
  std::map<std::string, Value> state_attrs;
};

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

fw::PlanModifierResponse run(const fw::PlanModifier& m, const Call& c) {
  fw::PrivateState priv;
  fw::Diagnostics d;
  if (c.adopted_key) priv.SetKey("adopted", "true", d);
  const Value some = Value::Object({{"x", Value::String("whole")}});
  fw::PlanModifierRequest req;
  req.path = fw::Path::Root("attr");
  req.config_value = c.config_value;
  req.plan_value = c.plan_value;
  req.state_value = c.state_value;
  req.plan = c.kind == Kind::kDestroy ? Value::Null(some.type())
                                      : (c.plan_attrs.empty() ? some : Value::Object(c.plan_attrs));
  req.state = c.kind == Kind::kCreate ? Value::Null(some.type())
                                      : (c.state_attrs.empty() ? some : Value::Object(c.state_attrs));
  req.config = req.plan;
  req.private_state = &priv;
  fw::PlanModifierResponse resp;
  resp.plan_value = c.plan_value;
  m.Modify(req, resp);
  return resp;
}

Value Str(const char* s) { return Value::String(s); }
Value NullStr() { return Value::Null(Type::String()); }
Value UnkStr() { return Value::Unknown(Type::String()); }
Value Int(int64_t v) { return Value::Int(v); }
Value NullInt() { return Value::Null(Type::Number()); }
Value UnkInt() { return Value::Unknown(Type::Number()); }

TEST(Adopted, NeedsAllFourConditions) {
  fw::PrivateState priv;
  fw::Diagnostics d;
  EXPECT_FALSE(adopted({}, false, false, true, &priv));  // no key
  priv.SetKey("adopted", "true", d);
  EXPECT_TRUE(adopted({}, false, false, true, &priv));
  EXPECT_FALSE(adopted({}, true, false, true, &priv));    // create
  EXPECT_FALSE(adopted({}, false, true, true, &priv));    // destroy
  EXPECT_FALSE(adopted({}, false, false, false, &priv));  // the prior state holds a value
  EXPECT_FALSE(adopted({}, false, false, true, nullptr));
  priv.SetKey("adopted", "false", d);
  EXPECT_FALSE(adopted({}, false, false, true, &priv));
}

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
  replaceUnlessAdopted m;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto resp = run(m, c.call);
    EXPECT_EQ(resp.requires_replace, c.replace);
    EXPECT_TRUE(resp.plan_value.Equals(c.call.plan_value));  // never changes the plan
  }
}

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

TEST(SizeUseStateForUnknown, KeepsTheSizeWhileThePackageStays) {
  const Value pkgA = Str("l40s-1x");
  const Value pkgB = Str("h100-1x");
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
       C(Kind::kUpdate, NullInt(), UnkInt(), Int(16), false, attrs(pkgA, NullInt()), attrs(pkgA, NullInt())),
       Int(16)},
      {"plan changed", C(Kind::kUpdate, NullInt(), UnkInt(), Int(4), false, attrs(NullStr(), Int(6)), attrs(NullStr(), Int(5))),
       UnkInt()},
      {"plan not known yet",
       C(Kind::kUpdate, NullInt(), UnkInt(), Int(4), false, attrs(NullStr(), UnkInt()), attrs(NullStr(), Int(5))),
       UnkInt()},
      {"package changed", C(Kind::kUpdate, NullInt(), UnkInt(), Int(16), false, attrs(pkgB, NullInt()), attrs(pkgA, NullInt())),
       UnkInt()},
      {"package not known yet",
       C(Kind::kUpdate, NullInt(), UnkInt(), Int(16), false, attrs(UnkStr(), NullInt()), attrs(pkgA, NullInt())),
       UnkInt()},
      {"own configuration unknown",
       C(Kind::kUpdate, UnkInt(), UnkInt(), Int(4), false, attrs(NullStr(), Int(5)), attrs(NullStr(), Int(5))),
       UnkInt()},
      {"planned value known", C(Kind::kUpdate, Int(8), Int(8), Int(4), false, attrs(NullStr(), Int(5)), attrs(NullStr(), Int(5))),
       Int(8)},
      {"create", C(Kind::kCreate, NullInt(), UnkInt(), NullInt(), false, attrs(NullStr(), Int(5)), {}), UnkInt()},
  };
  sizeUseStateForUnknown m;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto resp = run(m, c.call);
    EXPECT_TRUE(resp.plan_value.Equals(c.want)) << resp.plan_value.Text();
    EXPECT_FALSE(resp.requires_replace);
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
