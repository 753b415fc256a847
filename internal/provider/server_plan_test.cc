// The plan checks of kalvora_server: the pure judgements, and whole plans
// through the framework's engine against a scripted platform.
#include <gtest/gtest.h>

#include <limits>

#include "internal/provider/adopted_mark.h"
#include "internal/provider/provider_testing.h"
#include "internal/provider/server_plan.h"
#include "internal/provider/server_resource.h"
#include "internal/provider/server_steps.h"
#include "internal/provider/server_test_util.h"
#include "tfplugin/framework/privatestate.h"

namespace provider {
namespace {

using namespace provider::testing;
namespace ft = framework::types;
using fw::Value;

// Tests the server's plan checks two ways: the pure helpers are called directly on hand-built
// models, and whole plans run through the harness against HTTP routes scripted per test.
// ServerPlanTest configures the provider, installs default routes in SetUp, and builds prior
// states that join configuration values with what the platform reports. Tests mostly compare the
// ordered warning summaries. A test may override a route before planning. The destroy test calls
// ModifyPlan directly and checks the client's record of destroyed ids.
const std::string kType = "kalvora_server";

// Rounding is at the half: 511 MB gives 0 and 512 gives 1; 1535 gives 1 and 1536 gives 2. kMax has
// remainder 1023 past kMax/1024 GB, which is at least 512, so it rounds up. kMax - 511 leaves
// remainder 512 and rounds up too. A naive add-512-then-divide would overflow in both cases. A
// negative input gives 0.
TEST(MemoryRoundedGB, RoundsHalvesUpWithoutOverflow) {
  constexpr int64_t kMax = std::numeric_limits<int64_t>::max();
  const std::vector<std::pair<int64_t, int64_t>> cases = {
      {0, 0},
      {511, 0},
      {512, 1},
      {1024, 1},
      {1535, 1},
      {1536, 2},
      {4096, 4},
      {kMax, kMax / 1024 + 1},
      {kMax - 511, kMax / 1024 + 1},
      {-1, 0},
  };
  // Streaming mb names the failing input in the test output.
  for (const auto& [mb, gb] : cases) EXPECT_EQ(memoryRoundedGB(mb), gb) << mb;
}

// Builds an `ips` list value where only id and address vary; the other fields are empty strings
// and primary is true.
Value ipsList(const std::vector<std::pair<int64_t, std::string>>& ips) {
  std::vector<Value> out;
  for (const auto& [id, addr] : ips) {
    out.push_back(Value::Object(serverIPAttrTypes(), {{"id", Value::Int(id)},
                                                      {"address", Value::String(addr)},
                                                      {"netmask", Value::String("")},
                                                      {"prefix", Value::String("")},
                                                      {"gateway", Value::String("")},
                                                      {"primary", Value::Bool(true)}}));
  }
  return Value::List(serverIPAttrTypes(), out);
}

// Builds a `public_ipv4` object, turning each nullopt into a typed null so the object keeps the
// schema's attribute types.
Value ipv4(std::optional<int64_t> id, std::optional<bool> isNew, std::optional<bool> reuse) {
  const auto n = [](std::optional<int64_t> v) { return v ? Value::Int(*v) : Value::Null(fw::Type::Number()); };
  const auto b = [](std::optional<bool> v) { return v ? Value::Bool(*v) : Value::Null(fw::Type::Bool()); };
  return Value::Object(publicIPv4AttrTypes(), {{"id", n(id)}, {"new", b(isNew)}, {"reuse", b(reuse)}});
}

// A null `ips` gives placeholder texts. One address gives its id, here 7. Two addresses give the
// generic "<ID>" recipe but list both lines in order.
TEST(AddressTexts, RecipeAndLinesFollowTheAddresses) {
  serverModel m;
  m.IPs = Value::Null(fw::Type::List(serverIPAttrTypes()));
  EXPECT_EQ(recipeIPID(m), "<the address ID>");
  EXPECT_EQ(ipModelLines(m), "\n  (its current address is not known yet)");
  m.IPs = ipsList({{7, "203.0.113.7"}});
  EXPECT_EQ(recipeIPID(m), "7");
  EXPECT_EQ(ipModelLines(m), "\n  203.0.113.7 (ID 7)");
  m.IPs = ipsList({{7, "203.0.113.7"}, {9, "203.0.113.9"}});
  EXPECT_EQ(recipeIPID(m), "<ID>");
  EXPECT_EQ(ipModelLines(m), "\n  203.0.113.7 (ID 7)\n  203.0.113.9 (ID 9)");

  // Only a known, true `reuse` counts; false or a wholly unknown object does not.
  m.PublicIPv4 = ipv4(std::nullopt, std::nullopt, true);
  EXPECT_TRUE(planReusesAddress(m));
  m.PublicIPv4 = ipv4(std::nullopt, std::nullopt, false);
  EXPECT_FALSE(planReusesAddress(m));
  m.PublicIPv4 = Value::Unknown(publicIPv4AttrTypes());
  EXPECT_FALSE(planReusesAddress(m));
}

// Both models carry typed nulls for the address form, networks and gpus, so an unchanged copy is
// no replacement.
TEST(Replacement, MayHonoursAdoptedWillDoesNot) {
  serverModel s;
  s.ServerTypeID = ft::Int64Value(1);
  s.Image = ft::StringValue("ubuntu-24");
  s.PublicIPv4 = Value::Null(publicIPv4AttrTypes());
  s.Networks = Value::Null(fw::Type::Set(fw::Type::Number()));
  s.Gpus = Value::Null(fw::Type::List(gpuCardAttrTypes()));
  serverModel p = s;
  EXPECT_FALSE(mayReplace(false, p, s));
  EXPECT_FALSE(willReplace(p, s));

  // A form that appears with new=true is a possible replacement only on a server not marked
  // adopted. willReplace counts it either way.
  p.PublicIPv4 = ipv4(std::nullopt, true, std::nullopt);  // first appears
  EXPECT_TRUE(mayReplace(false, p, s));
  EXPECT_FALSE(mayReplace(true, p, s));  // on an imported server it is not a replacement
  EXPECT_TRUE(willReplace(p, s));

  p = s;
  // An unknown image may replace the server but is not yet certain.
  p.Image = ft::String::Unknown();
  EXPECT_TRUE(mayReplace(false, p, s));
  EXPECT_FALSE(willReplace(p, s));  // not certain while unknown

  p = s;
  p.Host = ft::StringValue("node-1");  // counted by mayReplace only
  EXPECT_TRUE(mayReplace(false, p, s));
  EXPECT_FALSE(willReplace(p, s));
}

// Plans against a configured provider whose platform answers from scripted routes.
class ServerPlanTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Configuring first makes the client non-null, so the plan hooks query the routes.
    ASSERT_FALSE(h.configure().HasError());
    routes.Install(*h.doer);
    // Type 1 sells plans 5 (2 cores, 2 GB, 40 GB), 6 (4, 8, 80) and 3 (1, 1, 40). The default
    // prior of 2 cores and 2048 MB therefore fits 5, is below 6 and exceeds 3.
    routes.On(
        "GET /server-types/1/pricing",
        Reply::Status(
            200,
            data(
                R"({"pricing_mode":"plans","plans":[{"id":5,"cores":2,"memory_gb":2,"disk_gb":40},{"id":6,"cores":4,"memory_gb":8,"disk_gb":80},{"id":3,"cores":1,"memory_gb":1,"disk_gb":40}]})")));
    // No servers exist, so the same-name check finds nothing unless a test overrides this route.
    routes.On("GET /servers", Reply::Status(200, data("[]")));
  }

  // Builds a configuration value of the resource's type from the given attributes.
  Value object(std::map<std::string, Value> attrs) { return h.resourceObject(kType, attrs); }
  std::map<std::string, Value> baseConfig() {
    return {{"server_type_id", Value::Int(1)}, {"image", Value::String("ubuntu-24")}, {"name", Value::String("web-1")}};
  }
  // A full prior state: the configuration's values and what the platform reports.
  Value state(std::map<std::string, Value> cfg, std::map<std::string, Value> observed = {}) {
    const fw::Type type = h.resourceType(kType);
    std::map<std::string, Value> attrs;
    // Starting every attribute as a typed null makes the object match the schema type whatever the
    // test leaves out.
    for (const auto& [k, t] : type.attributes()) attrs[k] = Value::Null(t);
    for (const auto& [k, v] : cfg) attrs[k] = v;
    // id 42 shows up in the expected warning texts. started, cores, memory_mb and disk_gb take the
    // configuration's value when given, else running defaults sized like plan 5.
    attrs["id"] = Value::Int(42);
    attrs["status"] = Value::String("running");
    attrs["started"] = cfg.count("started") ? cfg["started"] : Value::Bool(true);
    attrs["is_router"] = Value::Bool(false);
    attrs["pending_reboot"] = Value::Bool(false);
    attrs["cores"] = cfg.count("cores") ? cfg["cores"] : Value::Int(2);
    attrs["memory_mb"] = cfg.count("memory_mb") ? cfg["memory_mb"] : Value::Int(2048);
    attrs["disk_gb"] = cfg.count("disk_gb") ? cfg["disk_gb"] : Value::Int(40);
    attrs["tags"] = Value::Set(fw::Type::String(), {});
    attrs["gpu_cards"] = Value::List(gpuCardAttrTypes(), {});
    // A single address with id 7 makes the recipes name 7.
    attrs["ips"] = ipsList({{7, "203.0.113.7"}});
    attrs["ipv4"] = Value::String("203.0.113.7");
    // Observed values are applied last, so they override the configuration's.
    for (const auto& [k, v] : observed) attrs[k] = v;
    return Value::Object(type, attrs);
  }
  // Keeps only summaries, in order, so a comparison checks both the count and the order of
  // diagnostics.
  static std::vector<std::string> summaries(const fw::Diagnostics& d) {
    std::vector<std::string> out;
    for (const auto& x : d) out.push_back(x.summary);
    return out;
  }

  ProviderHarness h;
  Routes routes;
};

// The prior differs from the configuration only in observed values. The planned state must equal
// the prior exactly, with no unknowns, and carry no diagnostics.
TEST_F(ServerPlanTest, OnlyObservedValuesChangingGiveAnEmptyPlan) {
  auto cfg = baseConfig();
  const Value prior = state(cfg);
  const auto planned = h.plan(kType, prior, object(cfg));
  EXPECT_TRUE(planned.diagnostics.empty()) << summaries(planned.diagnostics).size();
  EXPECT_TRUE(planned.planned_state.Equals(prior));
}

// Power decides the size warning: a running server restarts. With `started` going false it is
// stopped and left stopped. An observed "stopped" status gives no warning. Plan 6 is larger and
// only stops the server. Plan 3 (1 core, 1 GB) is below 2 cores and 2 GB and is refused. Plan 99
// is not sold at all.
TEST_F(ServerPlanTest, SizeWarningsDependOnPower) {
  struct Case {
    const char* name;
    std::map<std::string, Value> priorCfg, cfg, observed;
    std::vector<std::string> want;
  };
  auto cfgWith = [this](std::map<std::string, Value> extra) {
    auto c = baseConfig();
    for (auto& [k, v] : extra) c[k] = v;
    return c;
  };
  const std::vector<Case> cases = {
      {"more cores on a running server",
       cfgWith({{"cores", Value::Int(2)}, {"memory_mb", Value::Int(2048)}}),
       cfgWith({{"cores", Value::Int(4)}, {"memory_mb", Value::Int(2048)}}),
       {},
       {"The server will be restarted to change its size"}},
      {"more cores and stopped",
       cfgWith({{"cores", Value::Int(2)}, {"memory_mb", Value::Int(2048)}, {"started", Value::Bool(true)}}),
       cfgWith({{"cores", Value::Int(4)}, {"memory_mb", Value::Int(2048)}, {"started", Value::Bool(false)}}),
       {},
       {"The server will be stopped to change its size and will NOT be started back up"}},
      {"a stopped server",
       cfgWith({{"cores", Value::Int(2)}, {"memory_mb", Value::Int(2048)}, {"started", Value::Bool(false)}}),
       cfgWith({{"cores", Value::Int(4)}, {"memory_mb", Value::Int(2048)}, {"started", Value::Bool(false)}}),
       {{"status", Value::String("stopped")}},
       {}},
      {"a larger plan",
       cfgWith({{"plan_id", Value::Int(5)}}),
       cfgWith({{"plan_id", Value::Int(6)}}),
       {},
       {"The server will be stopped to change the plan"}},
      {"a smaller plan",
       cfgWith({{"plan_id", Value::Int(5)}}),
       cfgWith({{"plan_id", Value::Int(3)}}),
       {},
       {"The platform will refuse this plan: it is smaller than the server"}},
      {"a plan not sold",
       cfgWith({{"plan_id", Value::Int(5)}}),
       cfgWith({{"plan_id", Value::Int(99)}}),
       {},
       {"The platform will refuse this plan"}},
  };
  // Each case builds its own prior, so observed values never leak between cases.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto planned = h.plan(kType, state(c.priorCfg, c.observed), object(c.cfg));
    EXPECT_EQ(summaries(planned.diagnostics), c.want);
  }
}

// With 1 core and 1536 MB observed, memory rounds to 2 GB, above plan 3's 1 GB. The result is one
// warning, not an error, attached to `plan_id`.
TEST_F(ServerPlanTest, ARefusedPlanIsAWarningOnPlanIDWithMemoryRounded) {
  auto prior = baseConfig();
  prior["plan_id"] = Value::Int(5);
  auto cfg = prior;
  cfg["plan_id"] = Value::Int(3);
  // 1536 MB counts as 2 GB: larger than the 1 GB plan.
  auto planned = h.plan(kType, state(prior, {{"cores", Value::Int(1)}, {"memory_mb", Value::Int(1536)}}), object(cfg));
  ASSERT_EQ(planned.diagnostics.items().size(), 1u);
  const auto& d = planned.diagnostics.items()[0];
  EXPECT_EQ(d.severity, fw::Severity::kWarning);
  ASSERT_TRUE(d.path.has_value());
  EXPECT_EQ(d.path->String(), "plan_id");
  // rfind at position 0 equal to 0 checks that the detail starts with this text.
  EXPECT_EQ(d.detail.rfind("Plan 3 has 1 cores, 1 GB of memory and a 40 GB disk; server 42 has 1 cores, 2 GB and 40 GB "
                           "now.",
                           0),
            0u)
      << d.detail;
  // 1535 MB counts as 1 GB: the plan fits, the stop is announced instead.
  planned = h.plan(kType, state(prior, {{"cores", Value::Int(1)}, {"memory_mb", Value::Int(1535)}}), object(cfg));
  EXPECT_EQ(summaries(planned.diagnostics), std::vector<std::string>{"The server will be stopped to change the plan"});
}

// The prior took a new address and reports id 7. Asking for reuse, or naming id 7, would need the
// address the replacement releases, so both are errors. Naming id 8 only warns that 7 is released.
TEST_F(ServerPlanTest, AddressRefusalsOnAServerThatTookANewAddress) {
  auto priorCfg = baseConfig();
  priorCfg["public_ipv4"] = ipv4(std::nullopt, true, std::nullopt);
  const Value prior = state(priorCfg);
  struct Case {
    const char* name;
    Value form;
    std::vector<std::string> want;
    bool error;
  };
  const std::vector<Case> cases = {
      {"reuse",
       ipv4(std::nullopt, std::nullopt, true),
       {"This replacement would release the server's address before reuse could take it"},
       true},
      {"its own address by id",
       ipv4(7, std::nullopt, std::nullopt),
       {"This replacement would release the address it names"},
       true},
      {"another address",
       ipv4(8, std::nullopt, std::nullopt),
       {"Replacing this server releases its public address"},
       false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    auto cfg = priorCfg;
    cfg["public_ipv4"] = c.form;
    const auto planned = h.plan(kType, prior, object(cfg));
    EXPECT_EQ(summaries(planned.diagnostics), c.want);
    EXPECT_EQ(planned.diagnostics.HasError(), c.error);
  }
  // The warning's detail lists the released address and an import recipe filled with id 7 from the
  // single `ips` entry.
  auto cfg = priorCfg;
  cfg["public_ipv4"] = ipv4(8, std::nullopt, std::nullopt);
  const auto planned = h.plan(kType, prior, object(cfg));
  EXPECT_NE(planned.diagnostics.items()[0].detail.find("Released:\n  203.0.113.7 (ID 7)\n\n"), std::string::npos);
  EXPECT_NE(planned.diagnostics.items()[0].detail.find("terraform import kalvora_ip.<name> 7 (tofu import"),
            std::string::npos);
}

// Writes the adopted mark into private state before planning. The first address form then brings
// no diagnostics and no replacement, and `status` keeps its prior value instead of becoming
// unknown.
TEST_F(ServerPlanTest, OnAnImportedServerTheFirstAddressFormIsNoReplacement) {
  const auto cfgBase = baseConfig();
  const Value prior = state(cfgBase);
  auto cfg = cfgBase;
  cfg["public_ipv4"] = ipv4(std::nullopt, true, std::nullopt);
  fw::Diagnostics d;
  fw::PrivateState priv;
  markAdopted(priv, d);
  const auto planned = h.plan(kType, prior, object(cfg), priv.Encode(d));
  EXPECT_TRUE(planned.diagnostics.empty()) << summaries(planned.diagnostics)[0];
  EXPECT_TRUE(planned.requires_replace.empty());
  EXPECT_TRUE(planned.planned_state.Attr("status").Equals(Value::String("running")));
}

// Changing only the ssh_keys set warns that the server is untouched. Once the image also changes
// and the server is replaced, that warning is dropped.
TEST_F(ServerPlanTest, KeyListChangesWarnOnlyWhenTheServerStays) {
  auto priorCfg = baseConfig();
  priorCfg["ssh_keys"] = Value::Set(fw::Type::Number(), {Value::Int(3)});
  auto cfg = priorCfg;
  cfg["ssh_keys"] = Value::Set(fw::Type::Number(), {Value::Int(4)});
  auto planned = h.plan(kType, state(priorCfg), object(cfg));
  EXPECT_EQ(summaries(planned.diagnostics), std::vector<std::string>{"Changing ssh_keys does not touch the server"});
  cfg["image"] = Value::String("debian-12");
  planned = h.plan(kType, state(priorCfg), object(cfg));
  EXPECT_EQ(summaries(planned.diagnostics), std::vector<std::string>{});
}

// An unknown image makes a replacement possible but not certain. The warning names server 42 and
// the attribute still unknown.
TEST_F(ServerPlanTest, AnImageKnownOnlyAtApplyWarnsThatTheReplacementIsJudgedLate) {
  const auto cfgBase = baseConfig();
  auto cfg = cfgBase;
  cfg["image"] = Value::Unknown(fw::Type::String());
  const auto planned = h.plan(kType, state(cfgBase), object(cfg));
  const auto* w = find(planned.diagnostics, "A replacement checks the new server only after the old one is destroyed");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->detail.rfind("This plan may replace server 42, and image become known only during apply.", 0), 0u)
      << w->detail;
}

// A creation (null prior) against a sliders type whose image exists. The platform's "WEB-1"
// matches the configured "web-1" despite the case difference.
TEST_F(ServerPlanTest, ANewServerNamedLikeAnotherWarnsOnName) {
  routes.On("GET /server-types", Reply::Status(200, data(R"([{"id":1,"name":"Vantor","pricing_mode":"sliders"}])")));
  routes.On("GET /server-types/1/images",
            Reply::Status(200, data(R"([{"id":"ubuntu-24","name":"Ubuntu","type":"os","category":"linux"}])")));
  routes.On("GET /server-types/1/pricing", Reply::Status(200, data(R"({"pricing_mode":"sliders"})")));
  routes.On("GET /servers", Reply::Status(200, data(R"([{"id":5,"name":"WEB-1","status":"running"}])")));
  auto cfg = baseConfig();
  cfg["cores"] = Value::Int(2);
  cfg["memory_mb"] = Value::Int(4096);
  cfg["disk_gb"] = Value::Int(40);
  cfg["password"] = Value::String("Sup3rSecretPw");
  cfg["public_ipv4"] = ipv4(std::nullopt, true, std::nullopt);
  // The creation rules pass, so the only findings are warnings.
  const auto planned = h.plan(kType, Value(), object(cfg));
  EXPECT_FALSE(planned.diagnostics.HasError()) << summaries(planned.diagnostics)[0];
  const auto* w = find(planned.diagnostics, "A server with this name already exists in the project");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->detail.rfind("The project already has server 5 named \"web-1\", and this plan creates one more", 0), 0u)
      << w->detail;
  // The recipe carries the existing server's id, 5.
  EXPECT_NE(w->detail.find("terraform import <resource address> 5\n"), std::string::npos);
}

// A destroy has null configuration and plan and only a prior state. ModifyPlan records id 42 on
// the client and adds no diagnostics.
TEST_F(ServerPlanTest, ADestroyNotesTheIDAndReportsNothing) {
  auto client = testClient(h.doer);
  const auto schema = h.engine.ResourceSchema(kType);
  const fw::Type type = schema->ValueType();
  fw::ModifyPlanRequest req;
  req.config = fw::Data(schema, Value::Null(type), "Configuration");
  req.plan = fw::Data(schema, Value::Null(type), "Plan");
  req.state = fw::Data(schema, state(baseConfig()), "State");
  serverResource r;
  fw::ResourceConfigureResponse configured;
  r.Configure({.provider_data = ClientPtr(client)}, configured);
  ASSERT_FALSE(configured.diagnostics.HasError());
  fw::ModifyPlanResponse resp;
  resp.plan = req.plan;
  r.ModifyPlan(base::Context::Background(), req, resp);
  EXPECT_TRUE(resp.diagnostics.empty());
  EXPECT_TRUE(client->ServerDestroyedHere(42));

  // A state that cannot be read is not reported either.
  req.state = fw::Data(
      schema, Value::Object(fw::Type::Object({{"id", fw::Type::String()}}), {{"id", Value::String("x")}}), "State");
  fw::ModifyPlanResponse resp2;
  r.ModifyPlan(base::Context::Background(), req, resp2);
  EXPECT_TRUE(resp2.diagnostics.empty());
}

}  // namespace
}  // namespace provider
