/*
 * Tests the WireGuard tunnel and device resources end to end through ProviderHarness, with Routes
 * answering the client's HTTP calls by method and path. Before each test the fixture configures
 * the provider and installs the routes on the harness's request doer. Helper builders make tunnel
 * and device configurations for router 11102, and sent lists the requests as method plus path.
 * Tunnel tests cover switching, destroy, failed writes, import and read errors. Device tests cover
 * create, read, rename, replacement on a key change, deletes, interruption, serialized writes, and
 * validation of configuration and import ids.
 */
#include "internal/provider/router_wireguard_resource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/provider/provider_testing.h"
#include "internal/provider/server_test_util.h"
#include "tfplugin/framework/privatestate.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

const std::string kTunnel = "kalvora_router_wireguard";
const std::string kDevice = "kalvora_router_wireguard_device";
// Device public key used in the valid cases; the invalid keys in the validation tests are derived
// from it by cutting or replacing characters.
const std::string kKey = "xTIBA5rboUvnH4htodjb6e697QjLERt1NAB4mZqp8Dg=";

// A switched-on tunnel as the platform returns it. The state assertions compare against its two
// allowed ranges, one device, port 51820 and keepalive 25.
const std::string kTunnelOn = R"({"allowed_ips":["10.0.0.0/24","10.99.0.0/24"],"configured":true,"device_count":1,
  "device_limit":10,"dns":"10.99.0.1","enabled":true,"endpoint":"203.0.113.10:51820","interface":"wg90",
  "keepalive":25,"managed":true,"networks":["10.0.0.0/24"],"port":51820,"public_key":"ROUTERKEY=",
  "router_address":"10.99.0.1","subnet":"10.99.0.0/24"})";
// Switched off before it was ever set up: nothing but the flags.
const std::string kTunnelBare = R"({"configured":false,"device_count":0,"device_limit":10,"dns":"","enabled":false,
  "endpoint":null,"interface":null,"managed":true,"public_key":null,"router_address":null,"subnet":null})";

// Reads the adopted key from encoded private state; nullopt means the mark is absent. Decoding
// diagnostics are discarded.
std::optional<std::string> adoptedOf(const std::string& priv) {
  fw::Diagnostics d;
  return fw::PrivateState::Decode(priv, d).GetKey("adopted", d);
}

// Encodes private state holding adopted=true, so a plan can be given an adopted state without
// going through an import.
std::string markedAdopted() {
  fw::Diagnostics d;
  fw::PrivateState p;
  p.SetKey("adopted", "true", d);
  return p.Encode(d);
}

// Each test starts with a configured provider, and its routes are installed on the harness's doer
// so requests are answered from the routes table.
class WireguardTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(h.configure().HasError());
    routes.Install(*h.doer);
  }
  // server defaults to 11102, the router that every route in these tests is registered for.
  Value tunnelConfig(bool enabled, int64_t server = 11102) {
    return h.resourceObject(kTunnel, {{"server_id", Value::Int(server)}, {"enabled", Value::Bool(enabled)}});
  }
  Value deviceConfig(const std::string& name, const std::string& key = kKey) {
    return h.resourceObject(kDevice, {{"server_id", Value::Int(11102)},
                                      {"name", Value::String(name)},
                                      {"public_key", Value::String(key)}});
  }
  // Lists the requests from index since onward as "METHOD /path". For example, a PUT to
  // .../v1/servers/11102/router/wireguard gives "PUT /servers/11102/router/wireguard". Passing a
  // count taken earlier limits the list to later requests.
  std::vector<std::string> sent(size_t since = 0) {
    std::vector<std::string> out;
    const auto all = h.doer->Requests();
    for (size_t i = since; i < all.size(); i++) {
      const auto& r = all[i];
      // Adding 3 skips "/v1" but keeps the slash that follows it.
      std::string path = r.url.substr(r.url.find("/v1/") + 3);
      out.push_back(r.method + " " + path);
    }
    return out;
  }

  ProviderHarness h;
  Routes routes;
};

// Switching on sends just the enabled flag and stores the returned tunnel; a read and a replan of
// the same configuration show no difference. Switching off over an adopted state stores a bare
// record and drops the mark.
TEST_F(WireguardTest, TunnelSwitchOnReadBackAndOff) {
  const Value on = tunnelConfig(true);
  const auto planned = h.plan(kTunnel, Value(), on);
  ASSERT_FALSE(planned.diagnostics.HasError());
  EXPECT_TRUE(planned.diagnostics.empty());  // no warning when planning a creation
  EXPECT_TRUE(planned.planned_state.Attr("public_key").IsUnknown());

  routes.On("PUT /servers/11102/router/wireguard", Reply::Status(200, R"({"data":)" + kTunnelOn + R"(,"saved":true})"));
  const auto created = h.apply(kTunnel, Value(), planned, on);
  ASSERT_FALSE(created.diagnostics.HasError());
  EXPECT_TRUE(created.diagnostics.empty());
  // A single request means no GET follows a successful PUT.
  ASSERT_EQ(h.doer->Count(), 1u);
  EXPECT_EQ(h.doer->Last().body.value_or(""), R"({"enabled":true})");
  const Value& s = created.new_state;
  EXPECT_TRUE(s.Attr("server_id").Equals(Value::Int(11102)));
  EXPECT_TRUE(s.Attr("interface").Equals(Value::String("wg90")));
  EXPECT_TRUE(s.Attr("port").Equals(Value::Int(51820)));
  EXPECT_TRUE(s.Attr("keepalive").Equals(Value::Int(25)));
  EXPECT_TRUE(s.Attr("device_count").Equals(Value::Int(1)));
  EXPECT_EQ(s.Attr("allowed_ips").Length(), 2u);

  routes.On("GET /servers/11102/router/wireguard", Reply::Status(200, data(kTunnelOn)));
  const auto read = h.read(kTunnel, s, created.private_state);
  ASSERT_FALSE(read.diagnostics.HasError());
  EXPECT_TRUE(read.new_state.Equals(s));
  const auto same = h.plan(kTunnel, read.new_state, on, read.private_state);
  EXPECT_TRUE(same.planned_state.Equals(read.new_state));

  // Off: `enabled` false is sent, absent and empty members become null and
  // absent lists empty ones.
  const Value off = tunnelConfig(false);
  // markedAdopted() supplies the private state, which lets the final assertion show that the
  // update removed the mark.
  const auto planOff = h.plan(kTunnel, read.new_state, off, markedAdopted());
  EXPECT_TRUE(planOff.planned_state.Attr("interface").IsUnknown());
  routes.On("PUT /servers/11102/router/wireguard", Reply::Status(200, data(kTunnelBare)));
  const auto updated = h.apply(kTunnel, read.new_state, planOff, off);
  ASSERT_FALSE(updated.diagnostics.HasError());
  EXPECT_EQ(h.doer->Last().body.value_or(""), R"({"enabled":false})");
  const Value& u = updated.new_state;
  for (const char* attr : {"dns", "endpoint", "interface", "public_key", "port", "keepalive", "subnet"}) {
    EXPECT_TRUE(u.Attr(attr).IsNull()) << attr;
  }
  // Neither list appears in kTunnelBare, yet both must be stored as known, empty lists.
  for (const char* attr : {"allowed_ips", "networks"}) {
    EXPECT_TRUE(u.Attr(attr).IsKnown()) << attr;
    EXPECT_EQ(u.Attr(attr).Length(), 0u) << attr;
  }
  EXPECT_EQ(adoptedOf(updated.private_state), std::nullopt);
}

// Removing the configuration plans a warning that names router 11102 and its current on state.
// Applying that destroy sends nothing and returns null state.
TEST_F(WireguardTest, DestroyingTheTunnelWarnsAndCallsNothing) {
  routes.On("PUT /servers/11102/router/wireguard", Reply::Status(200, data(kTunnelOn)));
  const auto planned = h.plan(kTunnel, Value(), tunnelConfig(true));
  const auto created = h.apply(kTunnel, Value(), planned, tunnelConfig(true));
  ASSERT_FALSE(created.diagnostics.HasError());
  const size_t calls = h.doer->Count();

  const auto destroy = h.plan(kTunnel, created.new_state, Value());
  ASSERT_FALSE(destroy.diagnostics.HasError());
  const auto* w = find(destroy.diagnostics, "The WireGuard tunnel stays on the router as it is");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->severity, fw::Severity::kWarning);
  EXPECT_NE(w->detail.find("the tunnel of router 11102 is currently on,"), std::string::npos);
  const auto gone = h.apply(kTunnel, created.new_state, destroy, Value());
  EXPECT_FALSE(gone.diagnostics.HasError());
  EXPECT_TRUE(gone.new_state.IsNull());
  EXPECT_EQ(h.doer->Count(), calls);

  // A change plans no warning.
  const auto change = h.plan(kTunnel, created.new_state, tunnelConfig(false));
  EXPECT_TRUE(change.diagnostics.empty());
}

// Only router_unreachable triggers a read-back after a failed PUT. The first apply stores the
// tunnel it read alongside the error. The second, whose GET fails as well, stores nothing. A 409
// vpn_no_capacity sends the PUT alone.
TEST_F(WireguardTest, UnreachableRouterStoresTheReadBackAndStillFails) {
  const Value on = tunnelConfig(true);
  const auto planned = h.plan(kTunnel, Value(), on);
  routes.On("PUT /servers/11102/router/wireguard", Reply::Problem(502, "router_unreachable"));
  routes.On("GET /servers/11102/router/wireguard", Reply::Status(200, data(kTunnelOn)));
  auto out = h.apply(kTunnel, Value(), planned, on);
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"The router did not respond"});
  EXPECT_TRUE(out.new_state.Attr("interface").Equals(Value::String("wg90")));
  EXPECT_EQ(sent(), (std::vector<std::string>{"PUT /servers/11102/router/wireguard",
                                              "GET /servers/11102/router/wireguard"}));

  // The read-back fails too: nothing is stored.
  routes.On("GET /servers/11102/router/wireguard", Reply::Problem(502, "router_unreachable"));
  out = h.apply(kTunnel, Value(), planned, on);
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"The router did not respond"});
  EXPECT_TRUE(out.new_state.IsNull());

  // Another refusal reads nothing back.
  const size_t before = h.doer->Count();
  routes.On("PUT /servers/11102/router/wireguard", Reply::Problem(409, "vpn_no_capacity"));
  out = h.apply(kTunnel, Value(), planned, on);
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"The router has no free tunnel slot"});
  EXPECT_EQ(sent(before).size(), 1u);
}

// Importing "11102" reads the bare tunnel and sets adopted=true in private state. A refused
// switch-on still clears that mark. "router-1" is not a server id and fails to import.
TEST_F(WireguardTest, AFailedUpdateStillDropsTheAdoptedMark) {
  routes.On("GET /servers/11102/router/wireguard", Reply::Status(200, data(kTunnelBare)));
  auto imported = h.engine.ImportResourceState(base::Context::Background(), kTunnel, "11102", {});
  ASSERT_FALSE(imported.diagnostics.HasError());
  EXPECT_EQ(adoptedOf(imported.private_state), std::optional<std::string>("true"));
  const auto read = h.read(kTunnel, imported.state, imported.private_state);
  ASSERT_FALSE(read.diagnostics.HasError());
  EXPECT_TRUE(read.new_state.Attr("enabled").Equals(Value::Bool(false)));

  const Value on = tunnelConfig(true);
  const auto planned = h.plan(kTunnel, read.new_state, on, read.private_state);
  routes.On("PUT /servers/11102/router/wireguard", Reply::Problem(402, "client_has_debt"));
  const auto out = h.apply(kTunnel, read.new_state, planned, on);
  EXPECT_EQ(errorSummaries(out.diagnostics),
            std::vector<std::string>{"The project is suspended or has an unpaid balance"});
  EXPECT_EQ(adoptedOf(out.private_state), std::nullopt);

  const auto bad = h.engine.ImportResourceState(base::Context::Background(), kTunnel, "router-1", {});
  EXPECT_TRUE(bad.diagnostics.HasError());
}

// A successful PUT answered with saved:false yields a warning whose detail names the tunnel and
// router 11102.
TEST_F(WireguardTest, UnsavedSwitchWarnsWithTheTunnel) {
  const Value on = tunnelConfig(true);
  const auto planned = h.plan(kTunnel, Value(), on);
  routes.On("PUT /servers/11102/router/wireguard", Reply::Status(200, R"({"data":)" + kTunnelOn + R"(,"saved":false})"));
  const auto out = h.apply(kTunnel, Value(), planned, on);
  ASSERT_FALSE(out.diagnostics.HasError());
  const auto* w = find(out.diagnostics, "The router did not save its configuration");
  ASSERT_NE(w, nullptr);
  EXPECT_NE(w->detail.find("The change to the WireGuard tunnel of router 11102 is applied"), std::string::npos);
}

// Read errors by code: server_not_found removes the resource, while the other codes keep the state
// and report one error each.
TEST_F(WireguardTest, TunnelReadByError) {
  const Value state = h.resourceObject(kTunnel, {{"server_id", Value::Int(11102)}, {"enabled", Value::Bool(true)}});
  struct Case {
    Reply reply;
    bool removed;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {Reply::Problem(404, "server_not_found"), true, {}},
      {Reply::Problem(404, "not_found"), false, {"The project is unavailable"}},
      {Reply::Problem(422, "not_a_router"), false, {"Server 11102 is not a router"}},
      {Reply::Problem(500, "internal_error"), false, {"Could not read the WireGuard tunnel"}},
  };
  for (const auto& c : cases) {
    routes.On("GET /servers/11102/router/wireguard", c.reply);
    const auto out = h.read(kTunnel, state);
    SCOPED_TRACE(c.reply.body);
    EXPECT_EQ(out.new_state.IsNull(), c.removed);
    if (!c.errors.empty() && c.errors[0] == "The project is unavailable") {
      EXPECT_EQ(out.diagnostics.ErrorsCount(), 1u);
      EXPECT_TRUE(out.new_state.Equals(state));
    } else {
      EXPECT_EQ(errorSummaries(out.diagnostics), c.errors);
    }
  }
}

// ---- devices

const std::string kDeviceCreated = R"({"address":"","allowed_ips":["10.99.0.2/32"],"config":{"address":"10.99.0.2",
  "dns":"10.99.0.1","endpoint":"203.0.113.10:51820","keepalive":25,"server_public_key":"ROUTERKEY="},
  "custom_allowed":false,"foreign":false,"id":"dev1","name":"laptop","present":true,"public_key":")" +
                                   kKey + R"("})";

// A device record as reads and updates return it, with the address filled in. online is inserted
// as a raw JSON literal (null, true or false), so tests can vary the name and the online status.
std::string deviceJSON(const std::string& name, const std::string& online = "null") {
  return R"({"address":"10.99.0.2","allowed_ips":["10.99.0.2/32"],"custom_allowed":false,"foreign":false,
    "id":"dev1","name":")" +
         name + R"(","online":)" + online + R"(,"present":true,"public_key":")" + kKey + R"("})";
}

// Create sends only the name and key. It stores an empty address and a missing online as null, and
// saved:false adds a warning naming dev1. The read then fills in the address. Renaming sends a
// PATCH with the name alone. Changing the key forces replacement. Delete ends with no diagnostics.
TEST_F(WireguardTest, DeviceCreateReadRenameDelete) {
  const Value cfg = deviceConfig("laptop");
  const auto planned = h.plan(kDevice, Value(), cfg);
  ASSERT_FALSE(planned.diagnostics.HasError());
  routes.On("POST /servers/11102/router/wireguard/devices",
            Reply::Status(201, R"({"data":)" + kDeviceCreated + R"(,"saved":false})"));
  const auto created = h.apply(kDevice, Value(), planned, cfg);
  ASSERT_FALSE(created.diagnostics.HasError());
  EXPECT_EQ(h.doer->Last().body.value_or(""), R"({"name":"laptop","public_key":")" + kKey + R"("})");
  const Value& s = created.new_state;
  EXPECT_TRUE(s.Attr("id").Equals(Value::String("dev1")));
  EXPECT_TRUE(s.Attr("address").IsNull());  // empty text
  EXPECT_TRUE(s.Attr("online").IsNull());   // absent
  EXPECT_TRUE(s.Attr("present").Equals(Value::Bool(true)));
  EXPECT_EQ(s.Attr("allowed_ips").Length(), 1u);
  const auto* w = find(created.diagnostics, "The router did not save its configuration");
  ASSERT_NE(w, nullptr);
  EXPECT_NE(w->detail.find("The change to WireGuard device dev1 of router 11102 is applied"), std::string::npos);

  routes.On("GET /servers/11102/router/wireguard/devices/dev1", Reply::Status(200, data(deviceJSON("laptop"))));
  const auto read = h.read(kDevice, s, created.private_state);
  ASSERT_FALSE(read.diagnostics.HasError());
  EXPECT_TRUE(read.new_state.Attr("address").Equals(Value::String("10.99.0.2")));
  const auto same = h.plan(kDevice, read.new_state, cfg, read.private_state);
  EXPECT_TRUE(same.planned_state.Equals(read.new_state));

  // A new name: PATCH with the name alone; the key stays.
  const Value renamed = deviceConfig("phone");
  const auto planRename = h.plan(kDevice, read.new_state, renamed, read.private_state);
  // A name change updates in place: no attribute forces replacement and the id is kept.
  EXPECT_TRUE(planRename.requires_replace.empty());
  EXPECT_TRUE(planRename.planned_state.Attr("id").Equals(Value::String("dev1")));
  routes.On("PATCH /servers/11102/router/wireguard/devices/dev1",
            Reply::Status(200, data(deviceJSON("phone", "true"))));
  const auto updated = h.apply(kDevice, read.new_state, planRename, renamed);
  ASSERT_FALSE(updated.diagnostics.HasError());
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
  // The revocation_pending flag in the delete answer raises no diagnostic for WireGuard devices.
  EXPECT_TRUE(gone.diagnostics.empty());  // revocation is OpenVPN's concern
  EXPECT_TRUE(gone.new_state.IsNull());
}

// The import id " 11102,dev1 extra" is accepted despite its leading space and trailing word, and
// the device is read as dev1 of router 11102.
TEST_F(WireguardTest, RenameToTheSameNameCallsNothingAndKeepsWhatWasRead) {
  routes.On("GET /servers/11102/router/wireguard/devices/dev1", Reply::Status(200, data(deviceJSON("laptop", "false"))));
  const auto imported = h.engine.ImportResourceState(base::Context::Background(), kDevice, " 11102,dev1 extra", {});
  ASSERT_FALSE(imported.diagnostics.HasError());
  const auto read = h.read(kDevice, imported.state, imported.private_state);
  ASSERT_FALSE(read.diagnostics.HasError());
  const size_t before = h.doer->Count();

  // An update whose name did not change (the plan leaves the computed
  // values unknown): no call, the read values stay, the mark goes.
  auto planned = h.plan(kDevice, read.new_state, deviceConfig("laptop"), read.private_state);
  // Forces the computed device members to unknown in the plan. Apply must still send no PATCH and
  // keep the values from the read.
  std::map<std::string, Value> attrs = planned.planned_state.Members();
  for (const char* a : {"address", "allowed_ips", "present", "online", "foreign", "custom_allowed"}) {
    attrs[a] = Value::Unknown(attrs[a].type());
  }
  planned.planned_state = h.resourceObject(kDevice, attrs);
  const auto out = h.apply(kDevice, read.new_state, planned, deviceConfig("laptop"));
  ASSERT_FALSE(out.diagnostics.HasError());
  EXPECT_EQ(h.doer->Count(), before);
  EXPECT_TRUE(out.new_state.Equals(read.new_state));
  // Import left adopted=true, and the update clears it even though no request was made.
  EXPECT_EQ(adoptedOf(out.private_state), std::nullopt);
}

// Create refusals: vpn_not_enabled names router 11102, vpn_key_exists points to importing with
// "11102,<device ID>", and a 201 answer without a record is an error that leaves no state.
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
  // vpn_device_not_found and server_not_found both end the delete with no diagnostics.
  for (const char* code : {"vpn_device_not_found", "server_not_found"}) {
    routes.On("DELETE /servers/11102/router/wireguard/devices/dev1", Reply::Problem(404, code));
    out = h.apply(kDevice, state, destroy, Value());
    EXPECT_TRUE(out.diagnostics.empty()) << code;
  }
  routes.On("DELETE /servers/11102/router/wireguard/devices/dev1", Reply::Problem(404, "not_found"));
  out = h.apply(kDevice, state, destroy, Value());
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not delete the WireGuard device"});

  // Reads: gone removes, a foreign rename is refused.
  routes.On("GET /servers/11102/router/wireguard/devices/dev1", Reply::Problem(404, "vpn_device_not_found"));
  EXPECT_TRUE(h.read(kDevice, state).new_state.IsNull());
  // A 409 vpn_device_not_editable on the PATCH is reported as a device that cannot be renamed.
  routes.On("PATCH /servers/11102/router/wireguard/devices/dev1", Reply::Problem(409, "vpn_device_not_editable"));
  const auto rename = h.plan(kDevice, state, deviceConfig("phone"));
  out = h.apply(kDevice, state, rename, deviceConfig("phone"));
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"The device cannot be renamed"});
}

// The route handler cancels the context given to apply before it answers 502. The error is
// therefore reported as an interruption instead of an unresponsive router, and no state is stored.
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

// The writes of one router run one at a time: the router applies one change
// at a time and answers busy otherwise.
TEST_F(WireguardTest, WritesOfOneRouterDoNotOverlap) {
  // The counters are shared by both handlers: inFlight rises on entry and falls before the reply,
  // and most records its highest value.
  std::atomic<int> inFlight{0}, most{0}, created{0};
  routes.On("POST /servers/11102/router/wireguard/devices", [&](const klapi::HttpRequest&) {
    const int now = ++inFlight;
    int seen = most.load();
    // compare_exchange_weak can fail spuriously or because another thread raised most. On failure
    // seen holds the current peak, and the loop stops once now is not larger.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --inFlight;
    const int n = ++created;
    return Reply::Status(201, data(R"({"id":"dev)" + std::to_string(n) + R"(","name":"d","public_key":")" + kKey +
                                   R"(","present":true,"foreign":false,"custom_allowed":false})"));
  });
  routes.On("PUT /servers/11102/router/wireguard", [&](const klapi::HttpRequest&) {
    const int now = ++inFlight;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --inFlight;
    return Reply::Status(200, data(kTunnelOn));
  });
  const Value cfg = deviceConfig("d");
  const auto planned = h.plan(kDevice, Value(), cfg);
  const Value on = tunnelConfig(true);
  const auto plannedTunnel = h.plan(kTunnel, Value(), on);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // One tunnel switch and three device creations start at the same time on router 11102.
  for (int i = 0; i < 4; i++) {
    threads.emplace_back([&, i] {
      const auto out = i == 0 ? h.apply(kTunnel, Value(), plannedTunnel, on) : h.apply(kDevice, Value(), planned, cfg);
      if (out.diagnostics.HasError()) failures++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(created.load(), 3);
  // most equal to 1 means no two handlers overlapped, so the provider ran the writes one at a
  // time.
  EXPECT_EQ(most.load(), 1);
}

// Validation cases: a 43-character key or one containing '-' fails the key pattern, and a newline
// in the name fails the control-character check. A 64-character name passes while a 65-character
// name fails the length check.
TEST_F(WireguardTest, DeviceConfigurationChecks) {
  struct Case {
    std::string name, key, error;
  };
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
    // The leading-space case gets its summary from a shared check, so only the presence of an
    // error is asserted.
    if (c.name == " laptop") {
      EXPECT_TRUE(d.HasError());
    } else if (c.error.empty()) {
      EXPECT_FALSE(d.HasError()) << (d.size() ? d.begin()->summary : "");
    } else {
      EXPECT_EQ(errorSummaries(d), std::vector<std::string>{c.error});
    }
  }
  // Dropping the first character leaves a 43-character key, and the detail text must state the
  // expected key format.
  const auto message = h.engine.ValidateResourceConfig(base::Context::Background(), kDevice,
                                                       deviceConfig("x", kKey.substr(1)), {});
  ASSERT_TRUE(message.HasError());
  EXPECT_NE(message.begin()->detail.find("must be a 44-character base64 WireGuard public key ending with ="),
            std::string::npos);

  // Each of these import ids is rejected with the same summary: the device parts "device1" and
  // "dev", server 0, and a semicolon in place of the comma.
  for (const char* bad : {"11102,device1", "11102,dev", "0,dev1", "11102;dev1"}) {
    const auto out = h.engine.ImportResourceState(base::Context::Background(), kDevice, bad, {});
    EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Invalid ID: router WireGuard device"})
        << bad;
  }
}

}  // namespace
}  // namespace provider
