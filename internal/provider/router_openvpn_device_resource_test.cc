/*
 * Exercises the OpenVPN device resource through the OpenvpnTest fixture: `h` plans, applies, reads
 * and imports against canned replies that `routes` returns per method and path on router 11102.
 * The tests follow the profile from the create answer through reads, renames and imports, and
 * check that it never shows up in diagnostics. They also cover no-op updates that must send no
 * request, and how each error code from create, read and delete becomes a diagnostic or a state
 * removal. Each `routes.On` for the same path replaces the earlier reply.
 */
#include "internal/provider/router_openvpn_test_util.h"

#include <gtest/gtest.h>

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

// The one answer that carries a profile. Its "SECRET" marker lets the tests confirm that no
// diagnostic detail repeats the key.
const std::string kCreated =
    R"({"address":"10.98.0.2","id":"dev3","name":"laptop","online":null,"profile":"client\n<key>SECRET</key>\n",
    "serial":"0A1B"})";

TEST_F(OpenvpnTest, TheProfileComesOnlyFromTheCreateAnswer) {
  const Value cfg = deviceConfig("laptop");
  // With no prior state, the plan must leave the profile unknown until the create answer fills it.
  const auto planned = h.plan(kDevice, Value(), cfg);
  ASSERT_FALSE(planned.diagnostics.HasError());
  EXPECT_TRUE(planned.planned_state.Attr("profile").IsUnknown());
  routes.On("POST /servers/11102/router/openvpn/devices", Reply::Status(201, data(kCreated)));
  const auto created = h.apply(kDevice, Value(), planned, cfg);
  ASSERT_FALSE(created.diagnostics.HasError());
  // The POST body holds only the name: address, serial and the rest are assigned by the platform.
  EXPECT_EQ(h.doer->Last().body.value_or(""), R"({"name":"laptop"})");
  const Value& s = created.new_state;
  EXPECT_TRUE(s.Attr("profile").Equals(Value::String("client\n<key>SECRET</key>\n")));
  EXPECT_TRUE(s.Attr("serial").Equals(Value::String("0A1B")));
  EXPECT_TRUE(s.Attr("online").IsNull());
  for (const auto& d : created.diagnostics) EXPECT_EQ(d.detail.find("SECRET"), std::string::npos);

  // Reads keep it; a rename keeps it and the address and serial in the plan.
  routes.On("GET /servers/11102/router/openvpn/devices/dev3",
            Reply::Status(200, data(R"({"address":"10.98.0.2","id":"dev3","name":"laptop","online":true,
            "serial":"0A1B"})")));
  // The GET answer has no profile, and online changes from null to true. The profile must survive
  // the read while online takes the new value.
  const auto read = h.read(kDevice, s, created.private_state);
  ASSERT_FALSE(read.diagnostics.HasError());
  EXPECT_TRUE(read.new_state.Attr("profile").Equals(s.Attr("profile")));
  EXPECT_TRUE(read.new_state.Attr("online").Equals(Value::Bool(true)));
  // Planning the same configuration against the refreshed state must show no difference.
  EXPECT_TRUE(h.plan(kDevice, read.new_state, cfg).planned_state.Equals(read.new_state));

  const Value renamed = deviceConfig("phone");
  // The plan for a rename already holds serial and profile from state, so only the name is unknown
  // to the user.
  const auto plan = h.plan(kDevice, read.new_state, renamed);
  EXPECT_TRUE(plan.planned_state.Attr("serial").Equals(Value::String("0A1B")));
  EXPECT_TRUE(plan.planned_state.Attr("profile").Equals(s.Attr("profile")));
  // This reply carries "saved":false, so the apply must still succeed but warn that the router did
  // not save its configuration, naming dev3 of router 11102.
  routes.On("PATCH /servers/11102/router/openvpn/devices/dev3",
            Reply::Status(200, R"({"data":{"address":"10.98.0.2","id":"dev3","name":"phone","online":false,
            "serial":"0A1B"},"saved":false})"));
  const auto updated = h.apply(kDevice, read.new_state, plan, renamed);
  ASSERT_FALSE(updated.diagnostics.HasError());
  EXPECT_EQ(h.doer->Last().body.value_or(""), R"({"name":"phone"})");
  EXPECT_TRUE(updated.new_state.Attr("profile").Equals(s.Attr("profile")));
  EXPECT_TRUE(updated.new_state.Attr("name").Equals(Value::String("phone")));
  const auto* w = find(updated.diagnostics, "The router did not save its configuration");
  ASSERT_NE(w, nullptr);
  EXPECT_NE(w->detail.find("The change to OpenVPN device dev3 of router 11102 is applied"), std::string::npos);

  // An empty profile in the create answer is stored as it is.
  routes.On("POST /servers/11102/router/openvpn/devices",
            Reply::Status(201, data(R"({"address":null,"id":"dev4","name":"laptop","profile":"","serial":null})")));
  // Reuses the first plan against a new answer for dev4. An empty profile must be stored as the
  // empty string and not as null, while a null address stays null.
  const auto empty = h.apply(kDevice, Value(), planned, cfg);
  ASSERT_FALSE(empty.diagnostics.HasError());
  EXPECT_TRUE(empty.new_state.Attr("profile").Equals(Value::String("")));
  EXPECT_TRUE(empty.new_state.Attr("address").IsNull());
}

TEST_F(OpenvpnTest, AnImportedDeviceNeverGetsAProfile) {
  const auto imported = h.engine.ImportResourceState(base::Context::Background(), kDevice, "11102,dev3", {});
  ASSERT_FALSE(imported.diagnostics.HasError());
  routes.On("GET /servers/11102/router/openvpn/devices/dev3",
            Reply::Status(200, data(R"({"address":"10.98.0.2","id":"dev3","name":"laptop","online":null,
            "serial":"0A1B"})")));
  // The read after import has no profile to apply, so the profile stays null. A plan with the same
  // name must then show no change.
  const auto read = h.read(kDevice, imported.state, imported.private_state);
  ASSERT_FALSE(read.diagnostics.HasError());
  EXPECT_TRUE(read.new_state.Attr("profile").IsNull());
  EXPECT_TRUE(
      h.plan(kDevice, read.new_state, deviceConfig("laptop"), read.private_state).planned_state.Equals(read.new_state));

  const Value renamed = deviceConfig("phone");
  const auto plan = h.plan(kDevice, read.new_state, renamed, read.private_state);
  routes.On("PATCH /servers/11102/router/openvpn/devices/dev3",
            Reply::Status(200, data(R"({"address":"10.98.0.2","id":"dev3","name":"phone","serial":"0A1B"})")));
  const auto updated = h.apply(kDevice, read.new_state, plan, renamed);
  ASSERT_FALSE(updated.diagnostics.HasError());
  EXPECT_TRUE(updated.new_state.Attr("profile").IsNull());
  fw::Diagnostics d;
  // After the rename, the adopted key decodes as absent from the private state.
  EXPECT_EQ(fw::PrivateState::Decode(updated.private_state, d).GetKey("adopted", d), std::nullopt);

  // An ID without the router part fails with a single error naming the resource.
  const auto bad = h.engine.ImportResourceState(base::Context::Background(), kDevice, "dev3", {});
  EXPECT_EQ(errorSummaries(bad.diagnostics), std::vector<std::string>{"Invalid ID: router OpenVPN device"});
}

TEST_F(OpenvpnTest, AnUpdateKeepingTheNameCallsNothingAndKeepsTheProfile) {
  const Value state = h.resourceObject(kDevice, {{"id", Value::String("dev3")},
                                                 {"server_id", Value::Int(11102)},
                                                 {"name", Value::String("laptop")},
                                                 {"address", Value::String("10.98.0.2")},
                                                 {"serial", Value::String("0A1B")},
                                                 {"online", Value::Bool(true)},
                                                 {"profile", Value::String("P")}});
  // The doer's request count before the apply; an unchanged name must not add to it.
  const size_t before = h.doer->Count();
  // The plan leaves everything the platform fills unknown: the update must
  // take it from the prior state, the profile included.
  auto planned = h.plan(kDevice, state, deviceConfig("laptop"));
  std::map<std::string, Value> attrs = planned.planned_state.Members();
  // Forces the platform-filled attributes to unknown, as a plan without the UseStateForUnknown
  // values would show them, to prove that the update takes them all from prior state.
  for (const char* a : {"address", "serial", "online", "profile"}) attrs[a] = Value::Unknown(attrs[a].type());
  planned.planned_state = h.resourceObject(kDevice, attrs);
  const auto out = h.apply(kDevice, state, planned, deviceConfig("laptop"));
  ASSERT_FALSE(out.diagnostics.HasError());
  EXPECT_EQ(h.doer->Count(), before);
  // The whole new state must equal the prior one, profile "P" included.
  EXPECT_TRUE(out.new_state.Equals(state));
}

TEST_F(OpenvpnTest, DeleteWarnsWhileTheRouterStillAcceptsTheCertificate) {
  const Value state = h.resourceObject(
      kDevice, {{"id", Value::String("dev3")}, {"server_id", Value::Int(11102)}, {"name", Value::String("laptop")}});
  const auto destroy = h.plan(kDevice, state, Value());
  routes.On("DELETE /servers/11102/router/openvpn/devices/dev3",
            Reply::Status(200, R"({"data":{"deleted":"dev3","revocation_pending":true},"saved":false})"));
  auto out = h.apply(kDevice, state, destroy, Value());
  ASSERT_FALSE(out.diagnostics.HasError());
  ASSERT_EQ(out.diagnostics.size(), 2u);
  const auto& first = *out.diagnostics.begin();
  EXPECT_EQ(first.summary, "The router has not received the certificate revocation yet");
  EXPECT_EQ(first.detail,
            "Device dev3 is removed from the platform, but router 11102 did not accept the revocation list: the "
            "device certificate is STILL ACCEPTED by the router. Switch the OpenVPN tunnel on again to push the "
            "list: terraform apply -replace=<kalvora_router_openvpn address>, or PUT /v1/servers/11102/router/openvpn "
            "with enabled: true.");
  EXPECT_EQ((out.diagnostics.begin() + 1)->summary, "The router did not save its configuration");
  EXPECT_NE((out.diagnostics.begin() + 1)->detail.find("the deleted OpenVPN device dev3 of router 11102"),
            std::string::npos);

  routes.On("DELETE /servers/11102/router/openvpn/devices/dev3",
            Reply::Status(200, R"({"data":{"deleted":"dev3","revocation_pending":false},"saved":true})"));
  // A clean delete answer with saved true leaves no diagnostics at all.
  EXPECT_TRUE(h.apply(kDevice, state, destroy, Value()).diagnostics.empty());

  routes.On("DELETE /servers/11102/router/openvpn/devices/dev3", Reply::Problem(404, "vpn_device_not_found"));
  // A device that is already gone counts as deleted, with no error.
  EXPECT_TRUE(h.apply(kDevice, state, destroy, Value()).diagnostics.empty());

  // A router-wide code gets its own summary instead of the generic delete failure.
  routes.On("DELETE /servers/11102/router/openvpn/devices/dev3", Reply::Problem(503, "router_not_configured"));
  out = h.apply(kDevice, state, destroy, Value());
  EXPECT_EQ(errorSummaries(out.diagnostics),
            std::vector<std::string>{"The router has no public address or management key"});
}

TEST_F(OpenvpnTest, DeviceCreateRefusals) {
  const Value cfg = deviceConfig("laptop");
  const auto planned = h.plan(kDevice, Value(), cfg);
  struct Case {
    Reply reply;
    std::string summary;
  };
  // Each refusal must produce exactly one error with the expected summary and leave no state. The
  // last case is a 201 whose answer has a profile but no id, and it must still fail without
  // leaking the profile.
  const std::vector<Case> cases = {
      {Reply::Problem(409, "vpn_not_enabled"), "The OpenVPN tunnel of router 11102 is not enabled"},
      {Reply::Problem(409, "vpn_device_limit_reached"), "The tunnel has reached its device limit"},
      {Reply::Problem(422, "invalid_request"), "The platform rejected the device"},
      {Reply::Problem(500, "internal_error"), "Could not add the OpenVPN device"},
      {Reply::Status(201, data(R"({"profile":"SECRET"})")), "Could not add the OpenVPN device"},
  };
  for (const auto& c : cases) {
    routes.On("POST /servers/11102/router/openvpn/devices", c.reply);
    const auto out = h.apply(kDevice, Value(), planned, cfg);
    EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{c.summary}) << c.reply.body;
    EXPECT_TRUE(out.new_state.IsNull());
    for (const auto& d : out.diagnostics) EXPECT_EQ(d.detail.find("SECRET"), std::string::npos);
  }
}

TEST_F(OpenvpnTest, DeviceReadByError) {
  const Value state = h.resourceObject(kDevice, {{"id", Value::String("dev3")},
                                                 {"server_id", Value::Int(11102)},
                                                 {"name", Value::String("laptop")},
                                                 {"profile", Value::String("P")}});
  // Both gone codes drop the resource quietly: no diagnostics, and a null new state.
  for (const char* code : {"vpn_device_not_found", "server_not_found"}) {
    routes.On("GET /servers/11102/router/openvpn/devices/dev3", Reply::Problem(404, code));
    const auto out = h.read(kDevice, state);
    EXPECT_TRUE(out.diagnostics.empty()) << code;
    EXPECT_TRUE(out.new_state.IsNull()) << code;
  }
  // A plain not_found reports the service-gone error and keeps the state as it was, instead of
  // dropping the resource.
  routes.On("GET /servers/11102/router/openvpn/devices/dev3", Reply::Problem(404, "not_found"));
  auto out = h.read(kDevice, state);
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"The project is unavailable"});
  EXPECT_TRUE(out.new_state.Equals(state));
  // An unknown code falls through to the generic read error.
  routes.On("GET /servers/11102/router/openvpn/devices/dev3", Reply::Problem(400, "bad_thing"));
  out = h.read(kDevice, state);
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not read the OpenVPN device"});
}

}  // namespace
}  // namespace provider
