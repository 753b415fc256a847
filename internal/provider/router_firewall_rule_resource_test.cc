/*
 * Exercises the router rule resource end to end through ProviderHarness, with plan, apply, read
 * and import running against a fake HTTP doer. Replies to that doer are queued with Push, and
 * requests are inspected with Last and Count; a fake clock records the sleeps. Each test queues
 * the replies its steps consume, in the order the requests are made. The cases cover numbering on
 * create, minimal PATCH bodies, adoption of imported hand-made rules, an unreachable router, the
 * mapping of problem codes to diagnostics, rules gone from the platform, and validation that makes
 * no request.
 */
#include "internal/provider/router_firewall_rule_resource.h"

#include <gtest/gtest.h>

#include "internal/provider/provider_testing.h"
#include "tfplugin/framework/privatestate.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

// The provider's type name for this resource; it ends with the typeSuffix of the rule descriptor.
const std::string kType = "kalvora_router_firewall_rule";
// Collection URL for every rule request: the fake base, the server 11102 that config() sets, and
// the descriptor's listPath.
const std::string kRules = "http://fake.invalid/v1/servers/11102/router/firewall-rules";

// Reads the adopted key from encoded private state. An absent key gives an empty string, which the
// tests take to mean adoption has ended. Decoding diagnostics are dropped.
std::string adoptedIn(const std::string& priv) {
  fw::Diagnostics d;
  return fw::PrivateState::Decode(priv, d).GetKey("adopted", d).value_or("");
}

class RouterRuleResourceTest : public ::testing::Test {
 protected:
  // Every test needs a configured provider before it plans or applies.
  void SetUp() override { ASSERT_FALSE(h.configure().HasError()); }

  // emplace never overwrites, so server_id and action are only defaults. A config with action
  // reject keeps reject, and the validation cases can pass a bad action through.
  Value config(std::map<std::string, Value> attrs) {
    attrs.emplace("server_id", Value::Int(11102));
    attrs.emplace("action", Value::String("accept"));
    return h.resourceObject(kType, std::move(attrs));
  }

  // The state after a create answered with `record`.
  Value created(const Value& cfg, const std::string& record) {
    // A null prior state makes this a create. The single queued 201 reply answers the POST, and
    // its record becomes the new state.
    const auto planned = h.plan(kType, Value(), cfg);
    EXPECT_FALSE(planned.diagnostics.HasError());
    h.doer->Push(Reply::Status(201, data(record)));
    const auto applied = h.apply(kType, Value(), planned, cfg);
    EXPECT_FALSE(applied.diagnostics.HasError());
    return applied.new_state;
  }

  // Plans and applies a change of `prior` to `cfg`.
  fw::ApplyOutput change(const Value& prior, const Value& cfg, const std::string& priv = "") {
    const auto planned = h.plan(kType, prior, cfg, priv);
    EXPECT_FALSE(planned.diagnostics.HasError());
    return h.apply(kType, prior, planned, cfg);
  }

  ProviderHarness h;
};

// A record as the platform returns it for the first number of the free row, with protocol and port
// but no source and no extra.
const std::string kRule2000 =
    R"({"id":2000,"priority":2000,"action":"accept","protocol":"tcp","destination_port":"22","enabled":true,"editable":true})";

TEST_F(RouterRuleResourceTest, CreateWithoutNumberTakesThePlatformsNumberAndKeepsIt) {
  const Value cfg = config({{"protocol", Value::String("tcp")}, {"destination_port", Value::String("22")}});
  // Priority is unknown in the plan because the platform picks it, and enabled defaults to true
  // without being configured.
  const auto planned = h.plan(kType, Value(), cfg);
  ASSERT_FALSE(planned.diagnostics.HasError());
  EXPECT_TRUE(planned.planned_state.Attr("priority").IsUnknown());
  EXPECT_TRUE(planned.planned_state.Attr("enabled").Equals(Value::Bool(true)));

  h.doer->Push(Reply::Status(201, data(kRule2000)));
  const auto applied = h.apply(kType, Value(), planned, cfg);
  ASSERT_FALSE(applied.diagnostics.HasError());
  EXPECT_TRUE(applied.diagnostics.empty());
  const auto req = h.doer->Last();
  EXPECT_EQ(req.method, "POST");
  EXPECT_EQ(req.url, kRules);
  // The body lists members alphabetically and includes the defaulted enabled. It has no priority,
  // because none was configured.
  EXPECT_EQ(req.body.value_or(""), R"({"action":"accept","destination_port":"22","enabled":true,"protocol":"tcp"})");

  const Value& st = applied.new_state;
  EXPECT_TRUE(st.Attr("id").Equals(Value::Int(2000)));
  EXPECT_TRUE(st.Attr("priority").Equals(Value::Int(2000)));
  EXPECT_TRUE(st.Attr("server_id").Equals(Value::Int(11102)));
  EXPECT_TRUE(st.Attr("source").IsNull());
  EXPECT_TRUE(st.Attr("editable").Equals(Value::Bool(true)));
  EXPECT_TRUE(st.Attr("extra").Equals(Value::List(fw::Type::String(), {})));

  // The next plan changes nothing; a different number replaces, a removed
  // one keeps the number.
  auto again = h.plan(kType, st, cfg);
  // Replanning with the same config, which still has no priority, keeps the number the platform
  // chose and plans no change.
  EXPECT_TRUE(again.planned_state.Equals(st));
  EXPECT_TRUE(again.requires_replace.empty());
  // Naming a priority different from the stored one forces replacement, because a rule's number
  // cannot change.
  again = h.plan(kType, st,
                 config({{"protocol", Value::String("tcp")},
                         {"destination_port", Value::String("22")},
                         {"priority", Value::Int(2010)}}));
  ASSERT_EQ(again.requires_replace.size(), 1u);
  EXPECT_EQ(again.requires_replace[0].String(), "priority");
}

TEST_F(RouterRuleResourceTest, UpdateSendsOnlyChangedMembersWithNullForRemovedOnes) {
  const Value st = created(config({{"priority", Value::Int(2010)},
                                   {"source", Value::String("10.0.0.0/24")},
                                   {"description", Value::String("ssh")}}),
                           R"({"id":2010,"priority":2010,"action":"accept","source":"10.0.0.0/24",)"
                           R"("description":"ssh","enabled":true,"editable":true})");
  // The update reply wraps the record in data with saved false; the record has lost its source and
  // is disabled.
  h.doer->Push(Reply::Status(200, "{\"data\":" +
                                      std::string(R"({"id":2010,"priority":2010,"action":"accept","description":"ssh",)"
                                                  R"("enabled":false,"editable":true})") +
                                      ",\"saved\":false}"));
  const auto applied = change(
      st,
      config({{"priority", Value::Int(2010)}, {"description", Value::String("ssh")}, {"enabled", Value::Bool(false)}}));
  ASSERT_FALSE(applied.diagnostics.HasError());
  const auto req = h.doer->Last();
  EXPECT_EQ(req.method, "PATCH");
  EXPECT_EQ(req.url, kRules + "/2010");
  // Only changed members are sent: enabled switched off, and source, removed from the config, as
  // null. Description and priority are unchanged and left out.
  EXPECT_EQ(req.body.value_or(""), R"({"enabled":false,"source":null})");
  EXPECT_TRUE(applied.new_state.Attr("source").IsNull());
  EXPECT_TRUE(applied.new_state.Attr("enabled").Equals(Value::Bool(false)));
  // Saved false becomes a warning, not an error, and its detail names the rule and router numbers.
  const auto* w = find(applied.diagnostics, "The router did not save its configuration");
  ASSERT_NE(w, nullptr);
  EXPECT_NE(w->detail.find("The change to rule 2010 of router 11102 is applied"), std::string::npos);
}

TEST_F(RouterRuleResourceTest, UpdateWithNothingToSendKeepsReadOnlyFieldsAndEndsAdoption) {
  // The import id is the router's server id and the rule number, separated by a comma.
  auto imported = h.engine.ImportResourceState(base::Context::Background(), kType, "11102,3000", {});
  ASSERT_FALSE(imported.diagnostics.HasError());
  // A hand-made rule: editable is false and extra holds a condition outside the API's model.
  h.doer->Push(Reply::Status(200, data(R"({"id":3000,"priority":3000,"action":"drop","enabled":true,)"
                                       R"("editable":false,"extra":["-m conntrack --ctstate NEW"]})")));
  const auto read = h.read(kType, imported.state, imported.private_state);
  ASSERT_FALSE(read.diagnostics.HasError());
  // Reading an imported rule marks it adopted in private state.
  EXPECT_EQ(adoptedIn(read.private_state), "true");
  EXPECT_TRUE(read.new_state.Attr("action").Equals(Value::String("drop")));
  EXPECT_TRUE(read.new_state.Attr("extra").Equals(
      Value::List(fw::Type::String(), {Value::String("-m conntrack --ctstate NEW")})));

  // Terraform calls Update whenever the plan differs in any way; with no
  // sent member changed nothing reaches the platform.
  fw::PlanOutput planned;
  // A plan identical to the state, built by hand, still reaches Update. No sent member differs, so
  // no request is made, the state comes back as it was and the adopted mark is cleared.
  planned.planned_state = read.new_state;
  planned.planned_private = read.private_state;
  const size_t before = h.doer->Count();
  const auto applied = h.apply(kType, read.new_state, planned, read.new_state);
  ASSERT_FALSE(applied.diagnostics.HasError());
  EXPECT_EQ(h.doer->Count(), before);
  EXPECT_TRUE(applied.new_state.Equals(read.new_state));
  EXPECT_EQ(adoptedIn(applied.private_state), "");

  // A real change of a hand-made rule is refused by the platform.
  h.doer->Push(Reply::Problem(409, "router_rule_not_editable"));
  // This starts again from the private state that still has adopted set. A real action change is
  // sent and refused with 409, and the failed apply keeps the adopted mark.
  const auto refused = change(read.new_state, config({{"action", Value::String("reject")}}), read.private_state);
  EXPECT_EQ(errorSummaries(refused.diagnostics),
            std::vector<std::string>{"The rule cannot be changed through the API"});
  EXPECT_EQ(adoptedIn(refused.private_state), "true");
}

TEST_F(RouterRuleResourceTest, UnreachableRouterOnCreateAndOnUpdate) {
  const Value cfg = config({});
  const auto planned = h.plan(kType, Value(), cfg);
  // The create fails at the router with two errors. The second error tells the user to look for
  // the rule and import it rather than create a second one.
  h.doer->Push(Reply::Problem(502, "router_unreachable"));
  auto applied = h.apply(kType, Value(), planned, cfg);
  EXPECT_EQ(errorSummaries(applied.diagnostics),
            (std::vector<std::string>{"The router did not respond", "The rule may have been created"}));
  const auto* maybe = find(applied.diagnostics, "The rule may have been created");
  EXPECT_EQ(maybe->detail,
            "The router did not answer the read-back after the change. If the rule appears in GET "
            "/v1/servers/11102/router/firewall-rules, import it instead of creating a second one: terraform import "
            "<resource address> 11102,<rule number> (tofu import in OpenTofu)");
  // No state is stored for a create whose outcome is unknown.
  EXPECT_TRUE(applied.new_state.IsNull());

  // On update the rule is read back after a pause: the state shows what the
  // router holds, and the update still fails.
  const Value st = created(cfg, R"({"id":2000,"priority":2000,"action":"accept","enabled":true,"editable":true})");
  // On update the PATCH fails, and the queued 200 answers the read-back GET made after a pause.
  // The state then shows the router's drop action, while the update still reports an error.
  h.doer->Push(Reply::Problem(502, "router_unreachable"));
  h.doer->Push(
      Reply::Status(200, data(R"({"id":2000,"priority":2000,"action":"drop","enabled":true,"editable":true})")));
  const size_t sleeps = h.clock->Sleeps().size();
  applied = change(st, config({{"action", Value::String("drop")}}));
  EXPECT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{"The router did not respond"});
  EXPECT_TRUE(applied.new_state.Attr("action").Equals(Value::String("drop")));
  EXPECT_EQ(h.doer->Last().method, "GET");
  ASSERT_GT(h.clock->Sleeps().size(), sleeps);
  // The pause before the read-back is two seconds on the fake clock.
  EXPECT_EQ(h.clock->Sleeps().back(), std::chrono::seconds(2));

  // A failed read-back leaves the prior state.
  h.doer->Push(Reply::Problem(502, "router_unreachable"));
  h.doer->Push(Reply::Problem(502, "router_unreachable"));
  applied = change(st, config({{"action", Value::String("drop")}}));
  EXPECT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{"The router did not respond"});
  EXPECT_TRUE(applied.new_state.Attr("action").Equals(Value::String("accept")));
}

// Each problem code must map to exactly one error summary, with a detail beginning with
// detailStart and no attribute path. The internal_error case falls back to the generic create
// summary built from the descriptor's subject.
TEST_F(RouterRuleResourceTest, RefusalsOfTheRuleAndTheRouter) {
  struct Case {
    int status;
    std::string code, summary, detailStart;
  } cases[] = {
      {422, "invalid_router_rule", "The platform rejected the rule",
       "The text of the refusal names the field that did not pass. A port requires protocol tcp, udp or tcp_udp.\n\n"},
      {409, "router_rule_taken", "The rule number is already taken",
       "Another rule on the router has this number - including rules created by hand inside the router. Pick "
       "another priority, or import the existing rule: terraform import <resource address> 11102,<rule number> "
       "(tofu import in OpenTofu).\n\nkalvora API"},
      {422, "invalid_rule_number", "The rule number is outside the allowed band",
       "Priority must be between 2000 and 999000.\n\nkalvora API"},
      {400, "invalid_request", "The platform rejected the rule",
       "The text of the refusal names the field that did not pass. A port requires protocol tcp, udp or tcp_udp.\n\n"},
      {409, "router_rule_not_editable", "The rule cannot be changed through the API",
       "It carries conditions outside this API's model (see `extra`): it was created inside the router by hand. "
       "Change it there, or delete it and describe it anew here.\n\nkalvora API"},
      {409, "router_rule_limit_reached", "No free rule numbers left on the router", "kalvora API"},
      {422, "router_interface_not_found", "The router has no such interface",
       "The interface must be one the router actually has: eth0 is the public side, eth1 and up are the private "
       "networks attached to it (GET /v1/servers/{id}/router/networks).\n\nkalvora API"},
      {422, "not_a_router", "Server 11102 is not a router", "Router configuration"},
      {409, "router_apply_failed", "The router refused the change", "The router did not accept"},
      {402, "client_has_debt", "The project is suspended or has an unpaid balance", "While the balance"},
      {500, "internal_error", "Could not create the router rule", "kalvora API"},
  };
  // One plan serves every case, since each apply is a fresh create from null state that the queued
  // refusal stops.
  const Value cfg = config({{"priority", Value::Int(2010)}});
  const auto planned = h.plan(kType, Value(), cfg);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    h.doer->Push(Reply::Problem(c.status, c.code));
    const auto applied = h.apply(kType, Value(), planned, cfg);
    ASSERT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{c.summary});
    // rfind from position 0 can only match at the start, so this checks detailStart as a prefix
    // and prints the whole detail on failure.
    EXPECT_EQ(applied.diagnostics.items()[0].detail.rfind(c.detailStart, 0), 0u)
        << applied.diagnostics.items()[0].detail;
    EXPECT_FALSE(applied.diagnostics.items()[0].path.has_value());
  }
}

TEST_F(RouterRuleResourceTest, ReadAndDeleteOfRulesThePlatformNoLongerKnows) {
  const Value st = created(config({}), kRule2000);
  // Both 404 codes mean the rule is gone, so read drops it from state and delete counts as done,
  // both without error.
  for (const char* code : {"router_rule_not_found", "server_not_found"}) {
    h.doer->Push(Reply::Problem(404, code));
    auto out = h.read(kType, st);
    EXPECT_FALSE(out.diagnostics.HasError()) << code;
    EXPECT_TRUE(out.new_state.IsNull()) << code;

    h.doer->Push(Reply::Problem(404, code));
    fw::PlanOutput destroy;
    destroy.planned_state = Value::Null(h.resourceType(kType));
    const auto gone = h.apply(kType, st, destroy, Value());
    EXPECT_FALSE(gone.diagnostics.HasError()) << code;
  }
  // A plain not_found is not taken as a missing rule: it reports an unavailable project and keeps
  // the state.
  h.doer->Push(Reply::Problem(404, "not_found"));
  auto out = h.read(kType, st);
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"The project is unavailable"});
  EXPECT_FALSE(out.new_state.IsNull());

  h.doer->Push(Reply::Problem(502, "router_unreachable"));
  out = h.read(kType, st);
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"The router did not respond"});

  h.doer->Push(Reply::Problem(500, "internal_error"));
  out = h.read(kType, st);
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not read the router rule"});

  // A delete the router did not save still succeeds, with the warning.
  h.doer->Push(Reply::Status(200, R"({"data":{"deleted":2000},"saved":false})"));
  fw::PlanOutput destroy;
  destroy.planned_state = Value::Null(h.resourceType(kType));
  const auto deleted = h.apply(kType, st, destroy, Value());
  ASSERT_FALSE(deleted.diagnostics.HasError());
  EXPECT_EQ(h.doer->Last().method, "DELETE");
  EXPECT_EQ(h.doer->Last().url, kRules + "/2000");
  const auto* w = find(deleted.diagnostics, "The router did not save its configuration");
  ASSERT_NE(w, nullptr);
  EXPECT_NE(w->detail.find("The change to the deleted rule 2000 of router 11102 is applied"), std::string::npos);
}

// Each case sets one attribute on top of config's defaults. An empty summary means the value must
// pass; otherwise the first diagnostic must carry that summary.
TEST_F(RouterRuleResourceTest, ValidationRefusesBadValuesBeforeAnyCall) {
  struct Case {
    std::string attr;
    Value value;
    std::string summary;  // "" passes
  } cases[] = {
      {"source_port", Value::String("22"), ""},
      {"source_port", Value::String("80,443"), ""},
      {"source_port", Value::String("10000-20000"), ""},
      {"source_port", Value::String("80, 443"), "Invalid Attribute Value Match"},
      {"source_port", Value::String("1000:2000"), "Invalid Attribute Value Match"},
      {"destination_port", Value::String(std::string(201, '1')), "Invalid Attribute Value Length"},
      {"interface", Value::String("eth2"), ""},
      {"interface", Value::String("wg0"), "Invalid Attribute Value Match"},
      {"source", Value::String("10.0.0.0/33"), "Invalid prefix length"},
      {"destination", Value::String("fe80::1"), "Not an IPv4 address"},
      {"description", Value::String("a\nb"), "The value contains a control character"},
      {"description", Value::String(" ssh"), "Spaces at the edges of the value"},
      {"action", Value::String("allow"), "Invalid Attribute Value Match"},
      {"priority", Value::Int(1999), "Invalid Attribute Value"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attr);
    const auto d = h.engine.ValidateResourceConfig(base::Context::Background(), kType, config({{c.attr, c.value}}), {});
    if (c.summary.empty()) {
      EXPECT_FALSE(d.HasError()) << (d.empty() ? "" : d.items()[0].summary);
      continue;
    }
    ASSERT_TRUE(d.HasError());
    EXPECT_EQ(d.items()[0].summary, c.summary);
  }
  // No case, passing or failing, sends a request, so validation runs entirely before any call.
  EXPECT_EQ(h.doer->Count(), 0u);
}

}  // namespace
}  // namespace provider
