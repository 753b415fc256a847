// The fixture of the WireGuard tunnel and device tests: a configured provider
// and the router's routes on the fake transport.
#pragma once

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "internal/provider/provider_testing.h"
#include "internal/provider/router_wireguard_resource.h"
#include "internal/provider/server_test_util.h"
#include "tfplugin/framework/privatestate.h"

namespace provider {
namespace testing {

using fw::Value;

// Resource type names that the config builders below pass to the harness, one for the tunnel and
// one for its devices.
const std::string kTunnel = "kalvora_router_wireguard";
const std::string kDevice = "kalvora_router_wireguard_device";
const std::string kKey = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";

// Platform body of a tunnel that is set up and switched on, with one device, an endpoint and a
// router key; kTunnelBare below is its switched-off counterpart, where the address fields are
// null.
const std::string kTunnelOn = R"({"allowed_ips":["10.0.0.0/24","10.99.0.0/24"],"configured":true,"device_count":1,
  "device_limit":10,"dns":"10.99.0.1","enabled":true,"endpoint":"203.0.113.10:51820","interface":"wg90",
  "keepalive":25,"managed":true,"networks":["10.0.0.0/24"],"port":51820,"public_key":"ROUTERKEY=",
  "router_address":"10.99.0.1","subnet":"10.99.0.0/24"})";
// Switched off before it was ever set up: nothing but the flags.
const std::string kTunnelBare = R"({"configured":false,"device_count":0,"device_limit":10,"dns":"","enabled":false,
  "endpoint":null,"interface":null,"managed":true,"public_key":null,"router_address":null,"subnet":null})";

// Decodes a private state blob and returns its "adopted" key; the diagnostics are never inspected,
// so a failed decode shows only in the returned value.
inline std::optional<std::string> adoptedOf(const std::string& priv) {
  fw::Diagnostics d;
  return fw::PrivateState::Decode(priv, d).GetKey("adopted", d);
}

// Encodes a private state with the single key "adopted" set to "true", the form adoptedOf reads
// back.
inline std::string markedAdopted() {
  fw::Diagnostics d;
  fw::PrivateState p;
  p.SetKey("adopted", "true", d);
  return p.Encode(d);
}

class WireguardTest : public ::testing::Test {
 protected:
  // configure must succeed before the routes go onto the transport; ASSERT_FALSE in SetUp aborts
  // the test instead of running it against an unconfigured provider.
  void SetUp() override {
    ASSERT_FALSE(h.configure().HasError());
    routes.Install(*h.doer);
  }
  // Server 11102 is the default here and the fixed server in deviceConfig, so tunnel and device
  // configs point at the same server unless a test passes another.
  Value tunnelConfig(bool enabled, int64_t server = 11102) {
    return h.resourceObject(kTunnel, {{"server_id", Value::Int(server)}, {"enabled", Value::Bool(enabled)}});
  }
  Value deviceConfig(const std::string& name, const std::string& key = kKey) {
    return h.resourceObject(
        kDevice, {{"server_id", Value::Int(11102)}, {"name", Value::String(name)}, {"public_key", Value::String(key)}});
  }
  // Lists recorded requests from index `since` onwards as "METHOD /path", so a test can take a
  // count before an action and check only what that action sent. The path starts at the slash
  // after "v1": for ".../v1/servers/7" the offset of "/v1/" plus 3 lands on "/servers/7".
  std::vector<std::string> sent(size_t since = 0) {
    std::vector<std::string> out;
    const auto all = h.doer->Requests();
    for (size_t i = since; i < all.size(); i++) {
      const auto& r = all[i];
      std::string path = r.url.substr(r.url.find("/v1/") + 3);
      out.push_back(r.method + " " + path);
    }
    return out;
  }

  ProviderHarness h;
  Routes routes;
};

}  // namespace testing
}  // namespace provider
