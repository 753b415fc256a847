// kalvora_router_openvpn_device: one device of a router's OpenVPN tunnel,
// with the client profile that only the create answer carries.
#include "internal/provider/router_openvpn_resource.h"
#include "internal/provider/router_vpn_common.h"
#include "internal/provider/router_vpn_device.h"
#include "tfplugin/framework/planmodifiers.h"

namespace provider {

namespace fw = framework;

// Copies the record into every field except Profile, so a read-back or rename leaves the stored
// profile as it was.
void routerOpenvpnDeviceModel::applyDevice(const klapi::OpenVpnDevice& d, int64_t serverID) {
  ID = fw::types::StringValue(d.Id);
  ServerID = fw::types::Int64Value(serverID);
  Name = fw::types::StringValue(d.Name);
  Address = textOrNull(d.Address);
  Serial = textOrNull(d.Serial);
  Online = boolOrNull(d.Online);
}

namespace {

const char* const kDeviceDescription =
    "A device of a router's OpenVPN tunnel. The platform issues the device a certificate and returns the complete "
    "`.ovpn` profile once, on creation. The profile contains the device's private key and is stored in state as a "
    "sensitive value, so remote state should be encrypted. The platform never returns the profile again: an "
    "imported device has no `profile` (null), and a lost profile is replaced by recreating the device "
    "(`terraform taint`), which revokes the old certificate.\n\nThe tunnel must be enabled before a device is "
    "added, so the device should reference `kalvora_router_openvpn` to be ordered after it. A tunnel takes up to "
    "ten devices. The only changeable field is `name`.";

// The OpenVPN-only attributes, passed to the generic device resource through the kind's
// `attributes` hook. The profile is sensitive and kept from state like address and serial, while
// online is left to be recomputed.
void openvpnDeviceAttributes(std::map<std::string, fw::Attribute>& a) {
  const auto keep = fw::planmodifier::UseStateForUnknown();
  a["address"] = vpnComputed(fw::StringAttribute(), "Address of the device inside the tunnel, fixed by the platform.")
                     .PlanModifiers({keep});
  a["serial"] = vpnComputed(fw::StringAttribute(), "Serial number of the device certificate.").PlanModifiers({keep});
  a["online"] = vpnComputed(fw::BoolAttribute(),
                            "The device is connected right now. Not set when the router status could not be read.");
  a["profile"] = vpnComputed(fw::StringAttribute(),
                             "The complete `.ovpn` profile: certificate authority, device certificate and the device "
                             "PRIVATE KEY. Stored in state; encrypt remote state. Returned once by the platform, so it "
                             "is empty on an imported device - taint the resource to get a new profile (a new "
                             "certificate).")
                     .Sensitive()
                     .PlanModifiers({keep});
}

// Returns the client error as it is. If the answer has an empty id, the empty id goes back with
// the plan untouched; the tests expect "Could not add the OpenVPN device" in that case. Otherwise
// the answer's fields are copied into an OpenVpnDevice record for applyDevice, and the profile is
// stored.
base::Result<vpnDeviceCreated> createOpenvpnDevice(klclient::Client& c, const base::Context& ctx, int64_t serverID,
                                                   routerOpenvpnDeviceModel& plan) {
  const auto created = c.RouterOpenvpnDeviceCreate(ctx, serverID, plan.Name.ValueString());
  if (!created.ok()) return created.error();
  const auto& device = created->Data;
  if (device.Id.empty()) return vpnDeviceCreated{device.Id, created->Saved};
  klapi::OpenVpnDevice record;
  record.Address = device.Address;
  record.Id = device.Id;
  record.Name = device.Name;
  record.Online = device.Online;
  record.Serial = device.Serial;
  plan.applyDevice(record, serverID);
  // The one place the profile enters state, even when empty.
  plan.Profile = fw::types::StringValue(device.Profile);
  return vpnDeviceCreated{device.Id, created->Saved};
}

// The platform never returns the profile again.
void keepOpenvpnProfile(routerOpenvpnDeviceModel& plan, const routerOpenvpnDeviceModel& prior) {
  // Installed as keepUnreturned. Without it, a read or rename would lose the profile for good.
  plan.Profile = prior.Profile;
}

// Installed as keepComputed. It copies each platform-filled field from prior state; the test that
// plans them as unknown expects the prior values back unchanged.
void keepOpenvpnComputed(routerOpenvpnDeviceModel& plan, const routerOpenvpnDeviceModel& prior) {
  plan.ID = prior.ID;
  plan.Address = prior.Address;
  plan.Serial = prior.Serial;
  plan.Online = prior.Online;
}

// A revoked certificate the router has not heard of yet still opens the
// tunnel: say so loudly, with the way to push the list.
void warnRevocationPending(fw::Diagnostics& diags, const klapi::DeletedDevice& answer, const std::string& id,
                           int64_t serverID) {
  // Only a delete answer that reports a pending revocation warns. The detail repeats the router
  // number in both the replace hint and the API path.
  if (!answer.RevocationPending) return;
  const std::string router = std::to_string(serverID);
  diags.AddWarning("The router has not received the certificate revocation yet",
                   "Device " + id + " is removed from the platform, but router " + router +
                       " did not accept the revocation list: the device certificate is STILL ACCEPTED by the router. "
                       "Switch the OpenVPN tunnel on again to push the list: terraform apply "
                       "-replace=<kalvora_router_openvpn address>, or PUT /v1/servers/" +
                       router + "/router/openvpn with enabled: true.");
}

// Static storage: the resource built below holds on to this kind. kind and path fill the texts and
// API paths the generic resource writes, such as "OpenVPN device".
const vpnDeviceKind<routerOpenvpnDeviceModel, klapi::OpenVpnDevice> kOpenvpnDevice{
    .typeSuffix = "_router_openvpn_device",
    .kind = "OpenVPN",
    .path = "openvpn",
    .description = kDeviceDescription,
    .idDescription =
        "Device identifier on the router (`dev1`), assigned by the platform. Numbers are not reused "
        "after a revocation.",
    .attributes = openvpnDeviceAttributes,
    .create = createOpenvpnDevice,
    .get = &klclient::Client::RouterOpenvpnDeviceGet,
    .rename = &klclient::Client::RouterOpenvpnDeviceRename,
    .remove = &klclient::Client::RouterOpenvpnDeviceDelete,
    .keepUnreturned = keepOpenvpnProfile,
    .keepComputed = keepOpenvpnComputed,
    .deleted = warnRevocationPending,
};

}  // namespace

// Each call builds a fresh generic device resource bound to the OpenVPN kind.
std::unique_ptr<fw::Resource> NewRouterOpenvpnDeviceResource() {
  return std::make_unique<vpnDeviceResource<routerOpenvpnDeviceModel, klapi::OpenVpnDevice>>(kOpenvpnDevice);
}

}  // namespace provider
