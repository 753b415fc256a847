// The fixture of the OpenVPN tunnel and device tests: a configured provider
// and the router's routes on the fake transport.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/provider/provider_testing.h"
#include "internal/provider/router_openvpn_resource.h"
#include "internal/provider/server_test_util.h"
#include "tfplugin/framework/privatestate.h"

namespace provider {
namespace testing {

using fw::Value;

// These are the Terraform type names of the two resources; they are passed to every harness call.
const std::string kTunnel = "kalvora_router_openvpn";
const std::string kDevice = "kalvora_router_openvpn_device";

inline std::string tunnelJSON(bool enabled, const std::string& missing) {
  return std::string(R"({"configured":true,"device_count":1,"device_limit":10,"dns":"10.98.0.1","enabled":)") +
         (enabled ? "true" : "false") +
         R"(,"endpoint":"203.0.113.10:1194","interface":"vtun90","managed":true,"networks":["10.0.0.0/24"],
         "networks_missing":)" +
         missing + R"(,"port":1194,"push_routes":["10.0.0.0/24"],"router_address":"10.98.0.1",
         "subnet":"10.98.0.0/24"})";
}

class OpenvpnTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(h.configure().HasError());
    // Runs after configure succeeds, so route answers registered later serve the requests the
    // harness's doer makes.
    routes.Install(*h.doer);
  }
  // Both configs use router 11102, the id that every route path in these tests carries.
  Value tunnelConfig(bool enabled) {
    return h.resourceObject(kTunnel, {{"server_id", Value::Int(11102)}, {"enabled", Value::Bool(enabled)}});
  }
  Value deviceConfig(const std::string& name) {
    return h.resourceObject(kDevice, {{"server_id", Value::Int(11102)}, {"name", Value::String(name)}});
  }
  // The tunnel's state after a switch answered with `answer`.
  Value tunnelState(const std::string& answer) {
    // Registers the switch answer before the apply, because creating the resource sends the PUT.
    routes.On("PUT /servers/11102/router/openvpn", Reply::Status(200, data(answer)));
    const Value cfg = tunnelConfig(true);
    // A create, as Terraform runs it: a null prior, a plan from that prior, then an apply of the
    // plan.
    const auto out = h.apply(kTunnel, Value(), h.plan(kTunnel, Value(), cfg), cfg);
    EXPECT_FALSE(out.diagnostics.HasError());
    return out.new_state;
  }

  ProviderHarness h;
  Routes routes;
};

}  // namespace testing
}  // namespace provider
