/*
 * Tests the WireGuard device resource through the harness h against canned HTTP routes. The cases
 * are a full create, read, rename, replace and delete cycle, an update with an unchanged name, the
 * platform's failure codes, a stop request during create, and configuration and import-ID checks.
 * Each reply is registered with routes.On before the apply or read that hits it, and a later On
 * for the same route replaces the earlier reply. h.doer records the requests, so the tests can
 * check request bodies and call counts.
 */
#include "internal/provider/router_wireguard_test_util.h"

#include <gtest/gtest.h>

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

// The create answer has an empty address and no online key, to check that both become null. It
// also carries a config block that the resource does not keep.
const std::string kDeviceCreated = R"({"address":"","allowed_ips":["10.99.0.2/32"],"config":{"address":"10.99.0.2",
  "dns":"10.99.0.1","endpoint":"203.0.113.10:51820","keepalive":25,"server_public_key":"ROUTERKEY="},
  "custom_allowed":false,"foreign":false,"id":"dev1","name":"laptop","present":true,"public_key":")" +
                                   kKey + R"("})";

// name and online are spliced in as raw text, so online must be a JSON literal: "null" by default,
// or "true" or "false".
std::string deviceJSON(const std::string& name, const std::string& online = "null") {
  return R"({"address":"10.99.0.2","allowed_ips":["10.99.0.2/32"],"custom_allowed":false,"foreign":false,
    "id":"dev1","name":")" +
         name + R"(","online":)" + online + R"(,"present":true,"public_key":")" + kKey + R"("})";
}

TEST_F(WireguardTest, DeviceCreateReadRenameDelete) {
  const Value cfg = deviceConfig("laptop");
  const auto planned = h.plan(kDevice, Value(), cfg);
  ASSERT_FALSE(planned.diagnostics.HasError());
  routes.On("POST /servers/11102/router/wireguard/devices",
            Reply::Status(201, R"({"data":)" + kDeviceCreated + R"(,"saved":false})"));
  const auto created = h.apply(kDevice, Value(), planned, cfg);
  ASSERT_FALSE(created.diagnostics.HasError());
  // The POST body holds only the name and the public key.
  EXPECT_EQ(h.doer->Last().body.value_or(""), R"({"name":"laptop","public_key":")" + kKey + R"("})");
  const Value& s = created.new_state;
  EXPECT_TRUE(s.Attr("id").Equals(Value::String("dev1")));
  EXPECT_TRUE(s.Attr("address").IsNull());  // empty text
  EXPECT_TRUE(s.Attr("online").IsNull());   // absent
  EXPECT_TRUE(s.Attr("present").Equals(Value::Bool(true)));
  EXPECT_EQ(s.Attr("allowed_ips").Length(), 1u);
  const auto* w = find(created.diagnostics, "The router did not save its configuration");
  ASSERT_NE(w, nullptr);
  // The warning detail names the device id from the create answer and the router it belongs to.
  EXPECT_NE(w->detail.find("The change to WireGuard device dev1 of router 11102 is applied"), std::string::npos);

  routes.On("GET /servers/11102/router/wireguard/devices/dev1", Reply::Status(200, data(deviceJSON("laptop"))));
  const auto read = h.read(kDevice, s, created.private_state);
  ASSERT_FALSE(read.diagnostics.HasError());
  EXPECT_TRUE(read.new_state.Attr("address").Equals(Value::String("10.99.0.2")));
  // Planning the same configuration right after the read gives exactly the read state, so nothing
  // drifts.
  const auto same = h.plan(kDevice, read.new_state, cfg, read.private_state);
  EXPECT_TRUE(same.planned_state.Equals(read.new_state));

  // A new name: PATCH with the name alone; the key stays.
  const Value renamed = deviceConfig("phone");
  const auto planRename = h.plan(kDevice, read.new_state, renamed, read.private_state);
  // A new name is an in-place update, and the id stays known in the plan.
  EXPECT_TRUE(planRename.requires_replace.empty());
  EXPECT_TRUE(planRename.planned_state.Attr("id").Equals(Value::String("dev1")));
  routes.On("PATCH /servers/11102/router/wireguard/devices/dev1",
            Reply::Status(200, data(deviceJSON("phone", "true"))));
  const auto updated = h.apply(kDevice, read.new_state, planRename, renamed);
  ASSERT_FALSE(updated.diagnostics.HasError());
  // The PATCH body holds the name alone.
  EXPECT_EQ(h.doer->Last().body.value_or(""), R"({"name":"phone"})");
  EXPECT_TRUE(updated.new_state.Attr("name").Equals(Value::String("phone")));
  EXPECT_TRUE(updated.new_state.Attr("online").Equals(Value::Bool(true)));

  // A new key replaces the device.
  const auto rekey = h.plan(kDevice, updated.new_state, deviceConfig("phone", "A" + kKey.substr(1)));
  EXPECT_EQ(rekey.requires_replace.size(), 1u);

  routes.On("DELETE /servers/11102/router/wireguard/devices/dev1",
            Reply::Status(200, R"({"data":{"deleted":"dev1","revocation_pending":true},"saved":true})"));
  const auto destroy = h.plan(kDevice, updated.new_state, Value());
  const auto gone = h.apply(kDevice, updated.new_state, destroy, Value());
  // The revocation_pending flag in the delete answer adds no diagnostic for this kind.
  EXPECT_TRUE(gone.diagnostics.empty());  // revocation is OpenVPN's concern
  EXPECT_TRUE(gone.new_state.IsNull());
}

TEST_F(WireguardTest, RenameToTheSameNameCallsNothingAndKeepsWhatWasRead) {
  routes.On("GET /servers/11102/router/wireguard/devices/dev1",
            Reply::Status(200, data(deviceJSON("laptop", "false"))));
  // The import parser accepts this ID despite the leading space and the trailing " extra".
  const auto imported = h.engine.ImportResourceState(base::Context::Background(), kDevice, " 11102,dev1 extra", {});
  ASSERT_FALSE(imported.diagnostics.HasError());
  const auto read = h.read(kDevice, imported.state, imported.private_state);
  ASSERT_FALSE(read.diagnostics.HasError());
  // The request count before the update, used to show that the update sends nothing.
  const size_t before = h.doer->Count();

  // An update whose name did not change (the plan leaves the computed
  // values unknown): no call, the read values stay, the mark goes.
  auto planned = h.plan(kDevice, read.new_state, deviceConfig("laptop"), read.private_state);
  std::map<std::string, Value> attrs = planned.planned_state.Members();
  for (const char* a : {"address", "allowed_ips", "present", "online", "foreign", "custom_allowed"}) {
    attrs[a] = Value::Unknown(attrs[a].type());
  }
  planned.planned_state = h.resourceObject(kDevice, attrs);
  const auto out = h.apply(kDevice, read.new_state, planned, deviceConfig("laptop"));
  ASSERT_FALSE(out.diagnostics.HasError());
  EXPECT_EQ(h.doer->Count(), before);
  EXPECT_TRUE(out.new_state.Equals(read.new_state));
  EXPECT_EQ(adoptedOf(out.private_state), std::nullopt);
}

// Creates with platform errors leave no state, and delete and read react to each gone code on its
// own.
TEST_F(WireguardTest, DeviceFailures) {
  const Value cfg = deviceConfig("laptop");
  const auto planned = h.plan(kDevice, Value(), cfg);

  routes.On("POST /servers/11102/router/wireguard/devices", Reply::Problem(409, "vpn_not_enabled"));
  auto out = h.apply(kDevice, Value(), planned, cfg);
  EXPECT_EQ(errorSummaries(out.diagnostics),
            std::vector<std::string>{"The WireGuard tunnel of router 11102 is not enabled"});
  EXPECT_TRUE(out.new_state.IsNull());

  routes.On("POST /servers/11102/router/wireguard/devices", Reply::Problem(409, "vpn_key_exists"));
  out = h.apply(kDevice, Value(), planned, cfg);
  ASSERT_EQ(errorSummaries(out.diagnostics),
            std::vector<std::string>{"A device with this public key already exists on the tunnel"});
  // For a duplicate key, the detail shows the import command for the device that already exists.
  EXPECT_NE(out.diagnostics.begin()->detail.find("terraform import <resource address> 11102,<device ID>"),
            std::string::npos);

  // Accepted, but the answer names no device: an error, no state.
  routes.On("POST /servers/11102/router/wireguard/devices", Reply::Status(201, data("{}")));
  out = h.apply(kDevice, Value(), planned, cfg);
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not add the WireGuard device"});
  EXPECT_TRUE(out.new_state.IsNull());

  // Deletes: gone is fine, a vanished project is not.
  const Value state = h.resourceObject(kDevice, {{"id", Value::String("dev1")},
                                                 {"server_id", Value::Int(11102)},
                                                 {"name", Value::String("laptop")},
                                                 {"public_key", Value::String(kKey)}});
  const auto destroy = h.plan(kDevice, state, Value());
  // Both gone codes make the delete succeed with no diagnostic at all.
  for (const char* code : {"vpn_device_not_found", "server_not_found"}) {
    routes.On("DELETE /servers/11102/router/wireguard/devices/dev1", Reply::Problem(404, code));
    out = h.apply(kDevice, state, destroy, Value());
    EXPECT_TRUE(out.diagnostics.empty()) << code;
  }
  // A bare "not_found" on delete is an error, unlike the two gone codes.
  routes.On("DELETE /servers/11102/router/wireguard/devices/dev1", Reply::Problem(404, "not_found"));
  out = h.apply(kDevice, state, destroy, Value());
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not delete the WireGuard device"});

  // Reads: gone removes, a foreign rename is refused.
  routes.On("GET /servers/11102/router/wireguard/devices/dev1", Reply::Problem(404, "vpn_device_not_found"));
  EXPECT_TRUE(h.read(kDevice, state).new_state.IsNull());
  // The 409 for a device that cannot be edited gets its own summary instead of the generic rename
  // failure.
  routes.On("PATCH /servers/11102/router/wireguard/devices/dev1", Reply::Problem(409, "vpn_device_not_editable"));
  const auto rename = h.plan(kDevice, state, deviceConfig("phone"));
  out = h.apply(kDevice, state, rename, deviceConfig("phone"));
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"The device cannot be renamed"});
}

// The context is cancelled while the router answers "router_unreachable". The error is then
// reported as an interruption, and no state is written.
TEST_F(WireguardTest, AStopRequestRewritesTheDeviceErrors) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  routes.On("POST /servers/11102/router/wireguard/devices", [&](const klapi::HttpRequest&) {
    cancel();  // Terraform's stop request arrives while the router works
    return Reply::Problem(502, "router_unreachable");
  });
  const Value cfg = deviceConfig("laptop");
  const auto out = h.apply(kDevice, Value(), h.plan(kDevice, Value(), cfg), cfg, ctx);
  EXPECT_EQ(errorSummaries(out.diagnostics),
            std::vector<std::string>{"Terraform was interrupted before the platform finished"});
  EXPECT_TRUE(out.new_state.IsNull());
}

TEST_F(WireguardTest, DeviceConfigurationChecks) {
  struct Case {
    std::string name, key, error;
  };
  // Key cases: 43 characters fails the pattern, and 44 characters with a '-' before the '=' fails
  // too. Name cases: 64 characters passes and 65 fails on length.
  const std::vector<Case> cases = {
      {"laptop", kKey, ""},
      {"laptop", kKey.substr(0, 43), "Invalid Attribute Value Match"},
      {"laptop", kKey.substr(0, 42) + "-=", "Invalid Attribute Value Match"},
      {"lap\ntop", kKey, "The value contains a control character"},
      {" laptop", kKey, ""},  // edge space: the shared check's own summary
      {std::string(65, 'a'), kKey, "Invalid Attribute Value Length"},
      {std::string(64, 'a'), kKey, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name + " " + c.key);
    const auto d =
        h.engine.ValidateResourceConfig(base::Context::Background(), kDevice, deviceConfig(c.name, c.key), {});
    // The edge-space check has its own summary, so only the presence of an error is checked.
    if (c.name == " laptop") {
      EXPECT_TRUE(d.HasError());
    } else if (c.error.empty()) {
      EXPECT_FALSE(d.HasError()) << (d.size() ? d.begin()->summary : "");
    } else {
      EXPECT_EQ(errorSummaries(d), std::vector<std::string>{c.error});
    }
  }
  const auto message =
      h.engine.ValidateResourceConfig(base::Context::Background(), kDevice, deviceConfig("x", kKey.substr(1)), {});
  ASSERT_TRUE(message.HasError());
  EXPECT_NE(message.begin()->detail.find("must be a 44-character base64 WireGuard public key ending with ="),
            std::string::npos);

  // A differently shaped device id, server 0 and a semicolon as separator all fail with the same
  // summary.
  for (const char* bad : {"11102,device1", "11102,dev", "0,dev1", "11102;dev1"}) {
    const auto out = h.engine.ImportResourceState(base::Context::Background(), kDevice, bad, {});
    EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Invalid ID: router WireGuard device"}) << bad;
  }
}

}  // namespace
}  // namespace provider
