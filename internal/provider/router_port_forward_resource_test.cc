/*
 * Tests the port forward resource through the provider harness, with replies queued on its fake
 * transport. The tests cover: the declared protocol default from create to update to removal; a
 * no-op update after import; how each refusal code maps to a summary and detail; schema
 * validation; reading a forward the router deleted; and serialization of concurrent writes on one
 * router. forward() builds the platform's record answer, and config() fills the required
 * attributes unless a test overrides them.
 */
#include "internal/provider/router_port_forward_resource.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <thread>

#include "internal/provider/provider_testing.h"
#include "tfplugin/framework/privatestate.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

const std::string kType = "kalvora_router_port_forward";
// This is the collection URL the fake transport records for creates on router 11102; updates
// append "/<number>".
const std::string kForwards = "http://fake.invalid/v1/servers/11102/router/port-forwards";

class RouterForwardResourceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.configure().HasError()); }

  // emplace does not overwrite, so any attribute the test passes wins over these defaults.
  Value config(std::map<std::string, Value> attrs) {
    attrs.emplace("server_id", Value::Int(11102));
    attrs.emplace("public_port", Value::String("2222"));
    attrs.emplace("target", Value::String("10.0.0.5"));
    return h.resourceObject(kType, std::move(attrs));
  }

  // Plans and then applies like Terraform does. A planning error fails the test, and the apply
  // still runs.
  fw::ApplyOutput change(const Value& prior, const Value& cfg) {
    const auto planned = h.plan(kType, prior, cfg);
    EXPECT_FALSE(planned.diagnostics.HasError());
    return h.apply(kType, prior, planned, cfg);
  }

  ProviderHarness h;
};

// extraMembers is spliced in raw before the closing brace, so it must start with a comma, as in
// R"(,"target_port":"22")".
std::string forward(const std::string& protocol, const std::string& extraMembers = "") {
  return R"({"id":2000,"priority":2000,"public_port":"2222","target":"10.0.0.5","protocol":")" + protocol +
         R"(","interface":"eth0","enabled":true,"editable":true)" + extraMembers + "}";
}

TEST_F(RouterForwardResourceTest, DefaultProtocolIsPlannedAndSentAndRestoredWhenRemoved) {
  const Value cfg = config({{"target_port", Value::String("22")}});
  const auto planned = h.plan(kType, Value(), cfg);
  ASSERT_FALSE(planned.diagnostics.HasError());
  // The schema default puts "tcp" into the plan although the configuration never sets protocol.
  EXPECT_TRUE(planned.planned_state.Attr("protocol").Equals(Value::String("tcp")));

  // Push queues the reply for the next request the provider makes.
  h.doer->Push(Reply::Status(201, data(forward("tcp", R"(,"target_port":"22")"))));
  const auto applied = h.apply(kType, Value(), planned, cfg);
  ASSERT_FALSE(applied.diagnostics.HasError());
  EXPECT_EQ(h.doer->Last().url, kForwards);
  // Keys appear sorted. enabled is sent although it is not configured, and priority is absent
  // because the configuration omits it.
  EXPECT_EQ(h.doer->Last().body.value_or(""),
            R"({"enabled":true,"protocol":"tcp","public_port":"2222","target":"10.0.0.5","target_port":"22"})");
  const Value st = applied.new_state;
  EXPECT_TRUE(st.Attr("interface").Equals(Value::String("eth0")));
  EXPECT_TRUE(st.Attr("id").Equals(Value::Int(2000)));
  // Planning the same configuration again over the new state must change nothing, so the read-only
  // interface and the id cause no drift.
  EXPECT_TRUE(h.plan(kType, st, cfg).planned_state.Equals(st));

  // udp, then protocol removed from the configuration: back to tcp in place;
  // target_port removed: sent as null.
  h.doer->Push(Reply::Status(200, data(forward("udp", R"(,"target_port":"22")"))));
  const auto udp = change(st, config({{"target_port", Value::String("22")}, {"protocol", Value::String("udp")}}));
  ASSERT_FALSE(udp.diagnostics.HasError());
  // An update sends only what changed between the prior state and the plan.
  EXPECT_EQ(h.doer->Last().body.value_or(""), R"({"protocol":"udp"})");

  const auto back = h.plan(kType, udp.new_state, config({}));
  // An empty requires_replace shows that dropping protocol from the configuration is an in-place
  // update.
  EXPECT_TRUE(back.requires_replace.empty());
  EXPECT_TRUE(back.planned_state.Attr("protocol").Equals(Value::String("tcp")));
  h.doer->Push(Reply::Status(200, data(forward("tcp"))));
  const auto applied2 = h.apply(kType, udp.new_state, back, config({}));
  ASSERT_FALSE(applied2.diagnostics.HasError());
  EXPECT_EQ(h.doer->Last().method, "PATCH");
  EXPECT_EQ(h.doer->Last().url, kForwards + "/2000");
  // The update goes to the forward's own URL. Protocol returns to its default and the removed
  // target_port is sent as null.
  EXPECT_EQ(h.doer->Last().body.value_or(""), R"({"protocol":"tcp","target_port":null})");
  EXPECT_TRUE(applied2.new_state.Attr("target_port").IsNull());
}

TEST_F(RouterForwardResourceTest, UpdateWithoutChangesKeepsTheRoutersFields) {
  // The import id is "<server>,<forward number>", the same form the router_rule_taken hint tells
  // users to use.
  auto imported = h.engine.ImportResourceState(base::Context::Background(), kType, "11102,2000", {});
  ASSERT_FALSE(imported.diagnostics.HasError());
  h.doer->Push(Reply::Status(200, data(forward("tcp"))));
  const auto read = h.read(kType, imported.state, imported.private_state);
  ASSERT_FALSE(read.diagnostics.HasError());
  // The plan is built by hand equal to the read state, so the apply has nothing to send.
  fw::PlanOutput planned;
  planned.planned_state = read.new_state;
  planned.planned_private = read.private_state;
  const size_t before = h.doer->Count();
  const auto applied = h.apply(kType, read.new_state, planned, read.new_state);
  ASSERT_FALSE(applied.diagnostics.HasError());
  // The request count does not move, so a no-op update makes no platform call.
  EXPECT_EQ(h.doer->Count(), before);
  EXPECT_TRUE(applied.new_state.Attr("interface").Equals(Value::String("eth0")));
  fw::Diagnostics d;
  // After this apply, the private state holds no "adopted" key.
  EXPECT_FALSE(fw::PrivateState::Decode(applied.private_state, d).GetKey("adopted", d).has_value());
}

TEST_F(RouterForwardResourceTest, RefusalsOfTheForward) {
  struct Case {
    std::string code, summary;
    // Checked as a prefix, because the platform's text follows it.
    std::string detailStart;  // the platform's text follows
  } cases[] = {
      {"invalid_router_rule", "The platform rejected the forward",
       "The text of the refusal names the field that did not pass.\n\nkalvora API"},
      {"invalid_request", "The platform rejected the forward",
       "The text of the refusal names the field that did not pass.\n\nkalvora API"},
      {"router_port_vpn", "The public port covers the port of a VPN tunnel",
       "The WireGuard or OpenVPN tunnel of this router keeps its port even while switched off. Choose another public "
       "port.\n\nkalvora API"},
      {"router_rule_taken", "The forward number is already taken",
       "Another forward on the router has this number. Pick another priority, or import the existing forward: "
       "terraform import <resource address> 11102,<forward number> (tofu import in OpenTofu).\n\nkalvora API"},
      {"invalid_rule_number", "The forward number is outside the allowed band",
       "Priority must be between 2000 and 999000.\n\nkalvora API"},
      {"router_port_reserved", "The public port covers the router's management port",
       "Such a forward would make the router unmanageable. Choose another public port.\n\nkalvora API"},
      {"router_target_is_router", "The target is the router itself",
       "The router listens for management on all of its addresses; forward to a server inside a private network "
       "instead.\n\nkalvora API"},
      {"router_rule_not_editable", "The forward cannot be changed through the API",
       "It carries conditions outside this API's model (see `extra`): it was created inside the router by hand. "
       "Change it there, or delete it and describe it anew here.\n\nkalvora API"},
      {"router_rule_limit_reached", "No free forward numbers left on the router", "kalvora API"},
      {"router_target_not_in_network", "The target is outside the router's networks",
       "The target must lie inside a private network attached to this router - otherwise the router would relay "
       "traffic for strangers.\n\nkalvora API"},
      {"router_interface_not_found", "Could not create the port forward", "kalvora API"},
      {"router_not_configured", "The router has no public address or management key", "The platform cannot talk"},
  };
  const Value cfg = config({});
  const auto planned = h.plan(kType, Value(), cfg);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    // Every code is sent with status 422. The summary is chosen by the code, not the status.
    h.doer->Push(Reply::Problem(422, c.code));
    const auto applied = h.apply(kType, Value(), planned, cfg);
    ASSERT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{c.summary});
    const std::string& detail = applied.diagnostics.items()[0].detail;
    // rfind(..., 0) == 0 is a starts-with check on the detail.
    EXPECT_EQ(detail.rfind(c.detailStart, 0), 0u) << detail;
  }
  // With status 409, the taken-number refusal still carries the import hint with server 11102
  // filled in.
  h.doer->Push(Reply::Problem(409, "router_rule_taken"));
  auto applied = h.apply(kType, Value(), planned, cfg);
  EXPECT_NE(applied.diagnostics.items()[0].detail.find(
                "import the existing forward: terraform import <resource address> 11102,<forward number> (tofu "
                "import in OpenTofu).\n\n"),
            std::string::npos);

  // A 502 on create gives two errors. The second tells the user to list the forwards and import
  // the one that may exist.
  h.doer->Push(Reply::Problem(502, "router_unreachable"));
  applied = h.apply(kType, Value(), planned, cfg);
  EXPECT_EQ(errorSummaries(applied.diagnostics),
            (std::vector<std::string>{"The router did not respond", "The forward may have been created"}));
  EXPECT_NE(find(applied.diagnostics, "The forward may have been created")
                ->detail.find("GET /v1/servers/11102/router/port-forwards, import it"),
            std::string::npos);
}

TEST_F(RouterForwardResourceTest, ValidationOfTargetAndPorts) {
  struct Case {
    std::string attr;
    std::string value;
    // An empty summary marks a value that must pass validation.
    std::string summary;  // "" passes
  } cases[] = {
      {"target", "10.0.0.5", ""},
      {"target", "10.0.0.0/24", "Not an IPv4 address"},
      {"target_port", "22", ""},
      {"target_port", "22,23", "Invalid Attribute Value Match"},
      {"target_port", "20-25", "Invalid Attribute Value Match"},
      {"target_port", "123456", "Invalid Attribute Value Match"},
      {"public_port", "8080,8443", ""},
      {"public_port", "8080 ", "Invalid Attribute Value Match"},
      {"protocol", "icmp", "Invalid Attribute Value Match"},
      {"source", "10.0.0.0/8", ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.attr + "=" + c.value);
    // Validation runs only the schema and validators; no request reaches the fake transport.
    const auto d = h.engine.ValidateResourceConfig(base::Context::Background(), kType,
                                                   config({{c.attr, Value::String(c.value)}}), {});
    if (c.summary.empty()) {
      EXPECT_FALSE(d.HasError());
      continue;
    }
    ASSERT_TRUE(d.HasError());
    EXPECT_EQ(d.items()[0].summary, c.summary);
    // target_port failures must carry matchesPattern's hint in the detail.
    if (c.attr == "target_port") {
      EXPECT_NE(d.items()[0].detail.find("must be a single port number, 1 to 5 digits"), std::string::npos);
    }
  }
}

TEST_F(RouterForwardResourceTest, ReadDropsAForwardTheRouterDeleted) {
  const Value st = h.resourceObject(kType, {{"id", Value::Int(2000)}, {"server_id", Value::Int(11102)}});
  // A 404 with router_rule_not_found yields a null state and no error, so Terraform plans to
  // create the forward again.
  h.doer->Push(Reply::Problem(404, "router_rule_not_found"));
  auto out = h.read(kType, st);
  EXPECT_FALSE(out.diagnostics.HasError());
  EXPECT_TRUE(out.new_state.IsNull());
  // Any other failure is reported as an error, worded with the descriptor's subject.
  h.doer->Push(Reply::Problem(500, "internal_error"));
  out = h.read(kType, st);
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not read the port forward"});
}

// A rule and a forward written at once on one router reach the platform one
// after the other: both hold the router's server lock for their whole write.
TEST_F(RouterForwardResourceTest, WritesOnOneRouterRunOneAtATime) {
  // inFlight counts requests that are being handled at the same time, and most records the highest
  // count seen.
  std::atomic<int> inFlight{0}, most{0};
  h.doer->SetHandler([&](const klapi::HttpRequest& req) {
    const int now = ++inFlight;
    int seen = most.load();
    // compare_exchange_weak reloads `seen` when it fails. The loop ends once the recorded maximum
    // is at least `now`.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // The pause makes overlapping requests observable: if the writes did not hold the lock, a
    // second request would arrive while this one sleeps.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    --inFlight;
    // The answer is chosen by URL, so the firewall-rule create gets a rule record and the two
    // forwards get forward records.
    if (req.url.find("firewall-rules") != std::string::npos) {
      return Reply::Status(201,
                           data(R"({"id":2010,"priority":2010,"action":"accept","enabled":true,"editable":true})"));
    }
    return Reply::Status(201, data(forward("tcp")));
  });
  const Value fwdCfg = config({});
  const auto fwdPlan = h.plan(kType, Value(), fwdCfg);
  const std::string ruleType = "kalvora_router_firewall_rule";
  const Value ruleCfg = h.resourceObject(
      ruleType,
      {{"server_id", Value::Int(11102)}, {"action", Value::String("accept")}, {"priority", Value::Int(2010)}});
  const auto rulePlan = h.plan(ruleType, Value(), ruleCfg);

  fw::ApplyOutput a, b, c;
  // Two forwards and one firewall rule are applied at once on router 11102.
  std::thread t1([&] { a = h.apply(kType, Value(), fwdPlan, fwdCfg); });
  std::thread t2([&] { b = h.apply(ruleType, Value(), rulePlan, ruleCfg); });
  std::thread t3([&] { c = h.apply(kType, Value(), fwdPlan, fwdCfg); });
  t1.join();
  t2.join();
  t3.join();
  EXPECT_FALSE(a.diagnostics.HasError());
  EXPECT_FALSE(b.diagnostics.HasError());
  EXPECT_FALSE(c.diagnostics.HasError());
  // Three requests were made, and a maximum of one in flight shows that they never overlapped.
  EXPECT_EQ(h.doer->Count(), 3u);
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
}  // namespace provider
