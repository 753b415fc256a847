// kalvora_router_wireguard_device: one peer of a router's WireGuard tunnel.
#include "internal/provider/patterns.h"
#include "internal/provider/router_common.h"
#include "internal/provider/router_vpn_common.h"
#include "internal/provider/router_vpn_device.h"
#include "internal/provider/router_wireguard_resource.h"
#include "internal/provider/shared_validators.h"
#include "tfplugin/framework/planmodifiers.h"

namespace provider {

namespace fw = framework;

void routerWireguardDeviceModel::applyDevice(const klapi::WireGuardDevice& d, int64_t serverID) {
  ID = fw::types::StringValue(d.Id);
  ServerID = fw::types::Int64Value(serverID);
  Name = fw::types::StringValue(d.Name);
  PublicKey = fw::types::StringValue(d.PublicKey);
  Address = textOrNull(d.Address);
  AllowedIPs = stringListValue(d.AllowedIps);
  Present = fw::types::BoolValue(d.Present);
  Online = boolOrNull(d.Online);
  Foreign = fw::types::BoolValue(d.Foreign);
  CustomAllowed = fw::types::BoolValue(d.CustomAllowed);
}

klapi::WireGuardDevice deviceOfCreated(const klapi::WireGuardDeviceCreated& c) {
  klapi::WireGuardDevice d;
  d.Address = c.Address;
  d.AllowedIps = c.AllowedIps;
  d.CustomAllowed = c.CustomAllowed;
  d.Foreign = c.Foreign;
  d.Id = c.Id;
  d.Name = c.Name;
  d.Online = c.Online;
  d.Present = c.Present;
  d.PublicKey = c.PublicKey;
  return d;
}

namespace {

const char* const kDeviceDescription =
    "A device (peer) of a router's WireGuard tunnel. The private key never leaves the device: generate the key "
    "pair on the device (or in Terraform with the key-pair resource of a community WireGuard provider) and give "
    "the platform only the public half. Everything the device needs for its configuration is read back: its "
    "`address` here, and `public_key`, `endpoint`, `allowed_ips`, `dns` and `keepalive` of the tunnel from "
    "`kalvora_router_wireguard`.\n\nThe tunnel must be enabled before a device is added, so the device should "
    "reference the tunnel resource (take `server_id` from it) to be ordered after it. A tunnel takes up to ten "
    "devices. The only changeable field is `name`; a new key means a new device.";

// Adds the WireGuard-only attributes to the shared device schema. public_key is required and
// forces a replacement. The others are computed values read back from the platform.
void wireguardDeviceAttributes(std::map<std::string, fw::Attribute>& a) {
  const std::string key =
      "Public key of the device, 44 characters base64 (the `wg pubkey` output). The platform additionally "
      "requires the canonical encoding and answers `invalid_public_key` otherwise. Changing the key recreates "
      "the device.";
  a["public_key"] =
      described(fw::StringAttribute().Required(), key)
          .Validators({matchesPattern(patterns().wireguardKeyPattern,
                                      "must be a 44-character base64 WireGuard public key ending with =")})
          .PlanModifiers({fw::planmodifier::RequiresReplace()});
  a["address"] = vpnComputed(fw::StringAttribute(),
                             "Address of the device inside the tunnel, assigned by the platform. Use it with the "
                             "tunnel `subnet` prefix in the `[Interface]` section.");
  a["allowed_ips"] = vpnComputed(fw::ListAttribute(fw::Type::String()),
                                 "Ranges the router routes to this device; normally the device's own address as /32.");
  a["present"] = vpnComputed(fw::BoolAttribute(),
                             "The peer exists on the router. Switching the tunnel off keeps its peers, so this stays "
                             "true. False when the peer was removed inside the router by hand (replace the resource "
                             "to restore it) or when the tunnel interface is gone from the router (enable the tunnel "
                             "first).");
  a["online"] = vpnComputed(fw::BoolAttribute(),
                            "A handshake happened within the last three minutes. Not set when the router reports no "
                            "handshake at all - including a device that has never connected.");
  a["foreign"] = vpnComputed(fw::BoolAttribute(),
                             "The peer was added inside the router, not through the platform: it can be deleted but "
                             "not renamed.");
  a["custom_allowed"] = vpnComputed(fw::BoolAttribute(),
                                    "`allowed_ips` were changed inside the router by hand; the platform shows them as "
                                    "they are.");
}

// The offered client configuration repeats what the tunnel and the device
// attributes already carry; it is stored nowhere.
base::Result<vpnDeviceCreated> createWireguardDevice(klclient::Client& c, const base::Context& ctx, int64_t serverID,
                                                     routerWireguardDeviceModel& plan) {
  // An error from the client is returned unchanged. On success the id and the saved flag are
  // returned even when the id is empty, so the caller decides what a device without an id means.
  const auto created =
      c.RouterWireguardDeviceCreate(ctx, serverID, plan.Name.ValueString(), plan.PublicKey.ValueString());
  if (!created.ok()) return created.error();
  const auto& device = created->Data;
  // The plan is filled only when the answer names a device. With an empty id the plan keeps its
  // planned values.
  if (!device.Id.empty()) plan.applyDevice(deviceOfCreated(device), serverID);
  return vpnDeviceCreated{device.Id, created->Saved};
}

// Copies the id and every computed field from the prior state. The plan keeps its own name,
// public_key and server_id.
void keepWireguardComputed(routerWireguardDeviceModel& plan, const routerWireguardDeviceModel& prior) {
  plan.ID = prior.ID;
  plan.Address = prior.Address;
  plan.AllowedIPs = prior.AllowedIPs;
  plan.Present = prior.Present;
  plan.Online = prior.Online;
  plan.Foreign = prior.Foreign;
  plan.CustomAllowed = prior.CustomAllowed;
}

// The WireGuard entries of the shared device resource: texts, the schema hook, the create function
// and the client members for get, rename and delete. The keepUnreturned and deleted hooks are null
// for this kind.
const vpnDeviceKind<routerWireguardDeviceModel, klapi::WireGuardDevice> kWireguardDevice{
    .typeSuffix = "_router_wireguard_device",
    .kind = "WireGuard",
    .path = "wireguard",
    .description = kDeviceDescription,
    .idDescription = "Device identifier on the router (`dev1`), assigned by the platform.",
    .attributes = wireguardDeviceAttributes,
    .create = createWireguardDevice,
    .get = &klclient::Client::RouterWireguardDeviceGet,
    .rename = &klclient::Client::RouterWireguardDeviceRename,
    .remove = &klclient::Client::RouterWireguardDeviceDelete,
    .keepUnreturned = nullptr,
    .keepComputed = keepWireguardComputed,
    .deleted = nullptr,
};

}  // namespace

// kWireguardDevice has static storage, so it outlives every resource built from it.
std::unique_ptr<fw::Resource> NewRouterWireguardDeviceResource() {
  return std::make_unique<vpnDeviceResource<routerWireguardDeviceModel, klapi::WireGuardDevice>>(kWireguardDevice);
}

}  // namespace provider
