/*
 * Tests for the kalvora_server_firewall resource, driven through a provider harness whose fake
 * HTTP doer answers from scripted routes. They cover schema checks on the rule list and rule
 * texts, the plan-time demand for both policies when enabling, import and the mapping of the
 * platform's answer into state, the request body of an apply, the error text chosen per problem
 * code, the read-back after a half-applied change, and a destroy that sends no request. Each test
 * re-scripts a route with routes.On, and the later reply is the one the following call gets.
 */
#include "internal/provider/server_firewall_resource.h"

#include <gtest/gtest.h>

#include "internal/provider/provider_testing.h"
#include "internal/provider/server_test_util.h"
#include "tfplugin/framework/privatestate.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

const std::string kType = "kalvora_server_firewall";

// Builds one rule object. Direction and action are written after `more`, so they override any
// direction or action passed in `more`.
Value rule(const std::string& direction, const std::string& action, std::map<std::string, Value> more = {}) {
  more["direction"] = Value::String(direction);
  more["action"] = Value::String(action);
  return Value::Object(fwRuleType(), std::move(more));
}

// Typing the list with fwRuleType lets an empty list still carry its element type, which keeps an
// empty list distinct from a null list in the schema test.
Value rules(std::vector<Value> items) { return Value::List(fwRuleType(), std::move(items)); }

// A platform answer with empty texts ("log_level_out", "description", "source") so that reads can
// be checked to turn them into null. Its single rule is what the read-back and import tests count.
const char* const kAnswer =
    R"({"enabled":true,"policy_in":"drop","policy_out":"accept","log_level_in":"nolog","log_level_out":"",)"
    R"("rules":[{"direction":"in","action":"accept","enabled":true,"protocol":"tcp","destination_port":"22",)"
    R"("description":"","source":""}]})";

class FirewallResourceTest : public ::testing::Test {
 protected:
  // The provider must configure without error before the routes are installed on its doer, so
  // every request a test makes is answered by `routes`.
  void SetUp() override {
    ASSERT_FALSE(h.configure().HasError());
    routes.Install(*h.doer);
  }

  // server_id is always 7, matching the "/servers/7/firewall" routes. The fixed keys are written
  // after `more`, so they win over any of the same name passed in it.
  Value config(bool enabled, Value policyIn, Value policyOut, Value ruleList, std::map<std::string, Value> more = {}) {
    more["server_id"] = Value::Int(7);
    more["enabled"] = Value::Bool(enabled);
    more["policy_in"] = std::move(policyIn);
    more["policy_out"] = std::move(policyOut);
    more["rules"] = std::move(ruleList);
    return h.resourceObject(kType, std::move(more));
  }
  static Value str(const char* s) { return Value::String(s); }
  // A typed null string, standing for an attribute left out of the configuration.
  static Value none() { return Value::Null(fw::Type::String()); }

  // The recorded requests with the given method, in the order they were sent.
  std::vector<klapi::HttpRequest> sent(const std::string& method) {
    std::vector<klapi::HttpRequest> out;
    for (auto& r : h.doer->Requests()) {
      if (r.method == method) out.push_back(r);
    }
    return out;
  }

  ProviderHarness h;
  Routes routes;
};

TEST_F(FirewallResourceTest, SchemaChecksRulesAndTheirTexts) {
  auto validate = [&](Value ruleList) {
    return h.engine.ValidateResourceConfig(base::Context::Background(), kType,
                                           config(false, none(), none(), std::move(ruleList)), {});
  };
  // Fifty rules pass and a fifty-first is an error, so the limit sits exactly at 50.
  std::vector<Value> fifty(50, rule("in", "accept"));
  EXPECT_FALSE(validate(rules(fifty)).HasError());
  fifty.push_back(rule("in", "accept"));
  EXPECT_TRUE(validate(rules(fifty)).HasError());
  EXPECT_FALSE(validate(rules({})).HasError());
  // Leaving `rules` out is a configuration error: a forgotten list must never wipe the set.
  EXPECT_TRUE(validate(Value::Null(fw::Type::List(fwRuleType()))).HasError());

  // Each case sets one attribute on one rule and expects exactly these error summaries, in this
  // order.
  struct Case {
    std::string attr;
    std::string value;
    std::vector<std::string> summaries;  // empty: passes
  };
  const std::vector<Case> cases = {
      {"protocol", "tcp", {}},
      {"protocol", "ipv6-icmp", {}},
      {"protocol", "TCP", {"Invalid Attribute Value Match"}},
      {"macro", "SSH", {"Invalid Attribute Value Match"}},
      {"macro", "s", {"Invalid Attribute Value Length"}},
      {"macro", "ssh", {}},
      {"destination_port", "80,443", {}},
      {"source_port", "1000:2000", {}},
      {"source_port", "http", {"Invalid Attribute Value Match"}},
      {"description", "#hidden", {"A note cannot start with a hash"}},
      {"description", "a\tb", {"The note contains a control character"}},
      {"description", "a\x7f", {"The note contains a control character"}},
      {"description", "web ", {"Spaces at the edges of the value"}},
      {"description", "#web ", {"A note cannot start with a hash", "Spaces at the edges of the value"}},
      {"description", "Zugang für Büro", {}},
      {"source", " 10.0.0.0/8", {"Spaces at the edges of the value"}},
      {"direction", "both", {"Invalid Attribute Value Match"}},
  };
  for (const auto& c : cases) {
    std::map<std::string, Value> attrs = {{c.attr, Value::String(c.value)}};
    // A direction case goes through rule's first parameter because rule would overwrite a
    // direction given in `attrs`.
    Value r = c.attr == "direction" ? rule(c.value, "accept") : rule("in", "accept", attrs);
    const auto d = validate(rules({r}));
    EXPECT_EQ(errorSummaries(d), c.summaries) << c.attr << "=" << c.value;
    // Every diagnostic must point at the rule's attribute, for example "rules[0].protocol", not at
    // the list.
    for (const auto& x : d) {
      ASSERT_TRUE(x.path.has_value());
      EXPECT_EQ(x.path->String(), "rules[0]." + c.attr);
    }
  }
}

// Enabling with policy_in null but policy_out set gives one error on policy_in. With both null
// there are two errors. A disabled firewall needs neither policy, and an unknown policy_in is not
// flagged.
TEST_F(FirewallResourceTest, PlanAsksForBothPoliciesOnlyWhenEnabling) {
  auto plan = [&](const Value& cfg, const Value& prior = Value()) { return h.plan(kType, prior, cfg); };
  auto d = plan(config(true, none(), str("accept"), rules({}))).diagnostics;
  ASSERT_EQ(errorSummaries(d), std::vector<std::string>{"Name the policy when the firewall is enabled"});
  EXPECT_EQ(d.items()[0].path->String(), "policy_in");
  // The detail must begin with this sentence; rfind at position 0 tests only for a prefix.
  EXPECT_EQ(d.items()[0].detail.rfind("`policy_in` is required with `enabled = true`: accept, drop or reject.", 0), 0u);
  EXPECT_NE(d.items()[0].detail.find("run terraform destroy -refresh=false (tofu destroy -refresh=false in "
                                     "OpenTofu)"),
            std::string::npos);

  d = plan(config(true, none(), none(), rules({}))).diagnostics;
  EXPECT_EQ(d.ErrorsCount(), 2u);

  EXPECT_FALSE(plan(config(false, none(), none(), rules({}))).diagnostics.HasError());
  EXPECT_FALSE(plan(config(true, Value::Unknown(fw::Type::String()), str("drop"), rules({}))).diagnostics.HasError());
  EXPECT_FALSE(plan(config(true, str("drop"), str("accept"), rules({}))).diagnostics.HasError());
}

// Importing "7" sets server_id and marks the private state "adopted" = "true". That private state
// is then handed to read and plan.
TEST_F(FirewallResourceTest, ImportThenAnUnchangedPlanIsNotChecked) {
  auto imported = h.engine.ImportResourceState(base::Context::Background(), kType, "7", {});
  ASSERT_FALSE(imported.diagnostics.HasError());
  EXPECT_TRUE(imported.state.Attr("server_id").Equals(Value::Int(7)));
  fw::Diagnostics d;
  EXPECT_EQ(fw::PrivateState::Decode(imported.private_state, d).GetKey("adopted", d).value_or(""), "true");

  routes.On("GET /servers/7/firewall", Reply::Status(200, data(kAnswer)));
  const auto read = h.read(kType, imported.state, imported.private_state);
  ASSERT_FALSE(read.diagnostics.HasError());
  // The platform's answer, with empty texts as null.
  const Value st = read.new_state;
  EXPECT_TRUE(st.Attr("policy_in").Equals(str("drop")));
  EXPECT_TRUE(st.Attr("log_level_out").IsNull());
  // The single rule of kAnswer; source_port and the other texts it lacks are not checked here.
  const Value r0 = st.Attr("rules").Elements().at(0);
  EXPECT_TRUE(r0.Attr("description").IsNull());
  EXPECT_TRUE(r0.Attr("source").IsNull());
  EXPECT_TRUE(r0.Attr("destination_port").Equals(str("22")));

  // A configuration that leaves the policies to the platform but matches
  // what was read: nothing to check, nothing to do.
  Value cfg = config(true, none(), none(),
                     rules({rule("in", "accept", {{"protocol", str("tcp")}, {"destination_port", str("22")}})}),
                     {{"log_level_out", none()}});
  // The config has enabled = true with both policies null. It still differs from the read state,
  // so the policy checks run.
  fw::PlanOutput p = h.plan(kType, st, cfg, read.private_state);
  // log_level_out defaults to "nolog" in the plan, so the plan differs and is checked...
  EXPECT_EQ(p.diagnostics.ErrorsCount(), 2u);
  // ...unless the state matches it exactly.
  std::map<std::string, Value> attrs = st.Members();
  attrs["log_level_out"] = str("nolog");
  const Value same = h.resourceObject(kType, attrs);
  p = h.plan(kType, same, cfg, read.private_state);
  EXPECT_FALSE(p.diagnostics.HasError());

  // Zero, a negative number and a non-number are all refused with the same summary.
  for (const std::string bad : {"0", "-3", "web"}) {
    auto out = h.engine.ImportResourceState(base::Context::Background(), kType, bad, {});
    EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Invalid ID: server firewall"}) << bad;
  }
}

TEST_F(FirewallResourceTest, ApplySendsTheWholeSetAndStoresTheAnswer) {
  const Value cfg = config(false, none(), none(), rules({}));
  const auto planned = h.plan(kType, Value(), cfg);
  ASSERT_FALSE(planned.diagnostics.HasError());
  routes.On("PUT /servers/7/firewall",
            Reply::Status(200, data(R"({"enabled":false,"policy_in":"drop","policy_out":"accept",)"
                                    R"("log_level_in":"nolog","log_level_out":"nolog","rules":[]})")));
  // A null prior state makes this a create.
  const auto applied = h.apply(kType, Value(), planned, cfg);
  ASSERT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].detail;
  const auto puts = sent("PUT");
  ASSERT_EQ(puts.size(), 1u);
  // No policy named: none sent. Omitted log levels are sent as "nolog".
  EXPECT_EQ(puts[0].body.value_or(""),
            R"({"enabled":false,"log_level_in":"nolog","log_level_out":"nolog","rules":[]})");
  EXPECT_TRUE(applied.new_state.Attr("policy_in").Equals(str("drop")));
  EXPECT_EQ(applied.new_state.Attr("rules").Length(), 0u);

  // Enabling with policies and a rule: the rule as the platform takes it.
  const Value cfg2 =
      config(true, str("drop"), str("accept"),
             rules({rule("in", "accept",
                         {{"protocol", str("tcp")}, {"destination_port", str("22")}, {"description", str("ssh")}})}),
             {{"log_level_in", str("info")}});
  const auto planned2 = h.plan(kType, applied.new_state, cfg2);
  ASSERT_FALSE(planned2.diagnostics.HasError());
  routes.On("PUT /servers/7/firewall", Reply::Status(200, data(kAnswer)));
  const auto applied2 = h.apply(kType, applied.new_state, planned2, cfg2);
  ASSERT_FALSE(applied2.diagnostics.HasError());
  // The config gives no `enabled` for the rule, yet the body holds "enabled":true. The rule's keys
  // are in alphabetical order, and null optional texts are left out.
  EXPECT_EQ(
      sent("PUT").back().body.value_or(""),
      R"({"enabled":true,"policy_in":"drop","policy_out":"accept","log_level_in":"info","log_level_out":"nolog",)"
      R"("rules":[{"action":"accept","description":"ssh","destination_port":"22","direction":"in","enabled":true,)"
      R"("protocol":"tcp"}]})");
  // The state is what the platform answered, not what was planned.
  EXPECT_TRUE(applied2.new_state.Attr("log_level_in").Equals(str("nolog")));
}

// Each 409 problem code gets its own summary and the start of its detail. validation_failed has no
// entry of its own and falls to the generic "Could not set the firewall". Every detail quotes
// "kalvora API: <code>", and since these are creates the state stays null.
TEST_F(FirewallResourceTest, FailuresByCode) {
  const Value cfg = config(true, str("drop"), str("accept"), rules({}));
  const auto planned = h.plan(kType, Value(), cfg);
  struct Case {
    std::string code;
    std::string summary;
    std::string detailStart;
  };
  const std::vector<Case> cases = {
      {"invalid_firewall_rule", "The platform rejected a rule", "The text of the refusal names the path"},
      {"firewall_no_public_iface", "The server has no public card", "Filtering applies to the public card only"},
      {"router_firewall_forbidden", "A router has a firewall of its own", "A router keeps its access rules"},
      {"server_type_not_supported", "The platform does not manage this for this server", "The refusal below"},
      {"firewall_rules_unsupported", "The server has rules this API cannot express", "This happens with rules"},
      {"firewall_changed_concurrently", "Someone else was changing the firewall at the same time",
       "The firewall changed between"},
      {"validation_failed", "Could not set the firewall", "kalvora API: validation_failed"},
  };
  for (const auto& c : cases) {
    routes.On("PUT /servers/7/firewall", Reply::Problem(409, c.code));
    const auto out = h.apply(kType, Value(), planned, cfg);
    ASSERT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{c.summary}) << c.code;
    EXPECT_EQ(out.diagnostics.items()[0].detail.rfind(c.detailStart, 0), 0u) << out.diagnostics.items()[0].detail;
    EXPECT_NE(out.diagnostics.items()[0].detail.find("kalvora API: " + c.code), std::string::npos);
    EXPECT_TRUE(out.new_state.IsNull()) << c.code;
  }
}

TEST_F(FirewallResourceTest, AHalfAppliedChangeIsReadBackIntoState) {
  const Value cfg = config(true, str("drop"), str("accept"), rules({}));
  const auto planned = h.plan(kType, Value(), cfg);
  // After a 500 firewall_apply_failed the resource waits and reads the firewall back. The last
  // sleep must be 2 seconds, and the state is the GET answer with kAnswer's one rule.
  routes.On("PUT /servers/7/firewall", Reply::Problem(500, "firewall_apply_failed"));
  routes.On("GET /servers/7/firewall", Reply::Status(200, data(kAnswer)));
  auto out = h.apply(kType, Value(), planned, cfg);
  ASSERT_EQ(errorSummaries(out.diagnostics),
            std::vector<std::string>{"The platform did not finish applying the firewall change"});
  EXPECT_EQ(out.diagnostics.items()[0].detail.rfind(
                "Part of the change may have been applied: the request itself is valid, it was our side that failed. "
                "The state has been read back and written as it came out; run terraform apply again - it will "
                "settle.\n\nkalvora API: firewall_apply_failed",
                0),
            0u)
      << out.diagnostics.items()[0].detail;
  ASSERT_FALSE(out.new_state.IsNull());
  EXPECT_EQ(out.new_state.Attr("rules").Length(), 1u);
  ASSERT_FALSE(h.clock->Sleeps().empty());
  EXPECT_EQ(h.clock->Sleeps().back(), std::chrono::seconds(2));

  // The read-back fails too: no state after a create, the old one after an update.
  routes.On("PUT /servers/7/firewall", Reply::Problem(503, "firewall_unavailable"));
  routes.On("GET /servers/7/firewall", Reply::Problem(500, "internal_error"));
  out = h.apply(kType, Value(), planned, cfg);
  EXPECT_EQ(errorSummaries(out.diagnostics),
            std::vector<std::string>{"The platform did not finish applying the firewall change"});
  EXPECT_TRUE(out.new_state.IsNull());
}

TEST_F(FirewallResourceTest, ReadAndDestroy) {
  const Value st = config(true, str("drop"), str("accept"), rules({rule("in", "accept"), rule("out", "drop")}),
                          {{"log_level_in", str("nolog")}, {"log_level_out", str("nolog")}});
  // server_not_found means the server is gone: the state is removed without an error. A plain
  // not_found is reported as an unavailable project, and the state is kept.
  routes.On("GET /servers/7/firewall", Reply::Problem(404, "server_not_found"));
  auto r = h.read(kType, st);
  EXPECT_FALSE(r.diagnostics.HasError());
  EXPECT_TRUE(r.new_state.IsNull());
  routes.On("GET /servers/7/firewall", Reply::Problem(404, "not_found"));
  r = h.read(kType, st);
  EXPECT_EQ(errorSummaries(r.diagnostics), std::vector<std::string>{"The project is unavailable"});
  EXPECT_FALSE(r.new_state.IsNull());
  routes.On("GET /servers/7/firewall", Reply::Problem(500, "internal_error"));
  r = h.read(kType, st);
  EXPECT_EQ(errorSummaries(r.diagnostics), std::vector<std::string>{"Could not read the firewall"});

  // The request count taken before plan and apply proves that destroy calls nothing on the
  // platform.
  const size_t before = h.doer->Count();
  const auto planned = h.plan(kType, st, Value());
  ASSERT_FALSE(planned.diagnostics.HasError());
  const auto* w = find(planned.diagnostics, "The firewall stays on the server as it is");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->severity, fw::Severity::kWarning);
  EXPECT_NE(w->detail.find("server 7 always has a firewall"), std::string::npos);
  // The warning counts the rules in the prior state (2 here) and says whether the firewall is
  // currently on or off.
  EXPECT_NE(w->detail.find("It is currently on, with 2 rules in the set"), std::string::npos);
  const auto applied = h.apply(kType, st, planned, Value());
  EXPECT_FALSE(applied.diagnostics.HasError());
  EXPECT_TRUE(applied.new_state.IsNull());
  EXPECT_EQ(h.doer->Count(), before);  // the platform is never asked

  // A disabled prior state with an empty set gives "off" and "0 rules" in the warning.
  const Value off = config(false, none(), none(), rules({}));
  const auto offPlan = h.plan(kType, off, Value());
  const auto* w2 = find(offPlan.diagnostics, "The firewall stays on the server as it is");
  ASSERT_NE(w2, nullptr);
  EXPECT_NE(w2->detail.find("It is currently off, with 0 rules in the set"), std::string::npos);
}

}  // namespace
}  // namespace provider
