/*
 * Tests the OpenVPN tunnel resource end to end through the provider harness and a routed fake
 * transport. The first test covers the plan-time warning about networks not pushed: when it
 * appears and when it must not. The second covers the mapping of switch failures to error
 * summaries and the state left behind. Each test gets its prior state from tunnelState, which
 * applies a create against a faked PUT answer; the test then plans or applies against further
 * faked answers.
 */
#include "internal/provider/router_openvpn_test_util.h"

#include <gtest/gtest.h>

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

// Must match the summary in warnNetworksMissing word for word, because find looks diagnostics up
// by summary.
const char* const kMissingSummary = "The OpenVPN tunnel has networks not pushed to devices yet";

TEST_F(OpenvpnTest, PlansWarnAboutNetworksNotPushedWhileTheTunnelIsOn) {
  // The platform answer lists two missing networks while the tunnel is on, which is the case where
  // the warning must appear.
  const Value missing = tunnelState(tunnelJSON(true, R"(["10.1.0.0/24","10.2.0.0/24"])"));
  EXPECT_EQ(missing.Attr("networks_missing").Length(), 2u);

  // Every plan with that prior state warns, whatever is planned for `enabled`.
  for (const bool enabled : {true, false}) {
    // The prior state is the same in both iterations and only the planned `enabled` changes, which
    // shows that the hook reads the prior state.
    const auto plan = h.plan(kTunnel, missing, tunnelConfig(enabled));
    ASSERT_FALSE(plan.diagnostics.HasError());
    const auto* w = find(plan.diagnostics, kMissingSummary);
    ASSERT_NE(w, nullptr) << enabled;
    // Here rfind(..., 0) == 0 is a starts-with check. The 11102 comes from server_id in
    // tunnelConfig.
    EXPECT_EQ(w->detail.rfind("Networks 10.1.0.0/24, 10.2.0.0/24 were attached to router 11102 after the tunnel "
                              "was set up; ",
                              0),
              0u)
        << w->detail;
  }

  // Destroy: only the warning that the tunnel stays.
  const auto destroy = h.plan(kTunnel, missing, Value());
  EXPECT_EQ(find(destroy.diagnostics, kMissingSummary), nullptr);
  const auto* stays = find(destroy.diagnostics, "The OpenVPN tunnel stays on the router as it is");
  ASSERT_NE(stays, nullptr);
  EXPECT_NE(stays->detail.find("the tunnel of router 11102 is currently on,"), std::string::npos);

  // No warning when the tunnel is off, or nothing is missing.
  for (const auto& answer :
       {tunnelJSON(false, R"(["10.1.0.0/24"])"), tunnelJSON(true, "[]"), tunnelJSON(true, "null")}) {
    const Value prior = tunnelState(answer);
    const auto plan = h.plan(kTunnel, prior, tunnelConfig(true));
    EXPECT_TRUE(plan.diagnostics.empty()) << answer;
  }
  // Nor when there is no prior state.
  EXPECT_TRUE(h.plan(kTunnel, Value(), tunnelConfig(true)).diagnostics.empty());
}

TEST_F(OpenvpnTest, TunnelSwitchAndItsFailures) {
  const Value s = tunnelState(tunnelJSON(true, "[]"));
  // The create plan of tunnelState sent exactly this body, so switching on carries only the
  // enabled flag.
  EXPECT_EQ(h.doer->Last().body.value_or(""), R"({"enabled":true})");
  EXPECT_TRUE(s.Attr("interface").Equals(Value::String("vtun90")));
  EXPECT_TRUE(s.Attr("push_routes").Equals(Value::List(fw::Type::String(), {Value::String("10.0.0.0/24")})));

  const Value off = tunnelConfig(false);
  const auto plan = h.plan(kTunnel, s, off);
  // The PUT fails with 502 while the GET reports the tunnel off. The test expects the error and a
  // new state with enabled false, which is what the GET answer says.
  routes.On("PUT /servers/11102/router/openvpn", Reply::Problem(502, "router_unreachable"));
  routes.On("GET /servers/11102/router/openvpn", Reply::Status(200, data(tunnelJSON(false, "[]"))));
  const auto out = h.apply(kTunnel, s, plan, off);
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"The router did not respond"});
  EXPECT_TRUE(out.new_state.Attr("enabled").Equals(Value::Bool(false)));

  // On 409 the test expects the specific conflict summary and a new state equal to the prior one.
  routes.On("PUT /servers/11102/router/openvpn", Reply::Problem(409, "vpn_conflict"));
  const auto refused = h.apply(kTunnel, s, plan, off);
  EXPECT_EQ(errorSummaries(refused.diagnostics),
            std::vector<std::string>{"The tunnel's port or subnet is taken inside the router"});
  EXPECT_TRUE(refused.new_state.Equals(s));

  // An error code without its own text gets the generic switch summary.
  routes.On("PUT /servers/11102/router/openvpn", Reply::Problem(500, "internal_error"));
  EXPECT_EQ(errorSummaries(h.apply(kTunnel, s, plan, off).diagnostics),
            std::vector<std::string>{"Could not switch the OpenVPN tunnel"});
}

}  // namespace
}  // namespace provider
