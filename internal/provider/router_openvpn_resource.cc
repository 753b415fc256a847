/*
 * Builds the Terraform resource for a router's OpenVPN tunnel by filling a vpnTunnelKind
 * descriptor and handing it to the generic vpnTunnelResource template, which reads and switches
 * the tunnel through the two client calls named in the descriptor. The model's applyTunnel lets
 * applyShared fill the fields of the vpnTunnelFields base and then adds the two OpenVPN-only
 * lists. The descriptor also adds the computed attributes specific to this tunnel. It registers a
 * plan hook that warns, from the prior state, when networks attached after setup have not yet been
 * pushed to devices.
 */
#include "internal/provider/router_openvpn_resource.h"

#include "internal/provider/router_common.h"
#include "internal/provider/router_vpn_common.h"
#include "internal/provider/router_vpn_tunnel.h"

namespace provider {

namespace fw = framework;

// The server id comes from the caller, not from the record. applyShared handles the base fields
// first, and the two lists follow, so every attribute bound in Bind is set from one platform
// answer.
void routerOpenvpnModel::applyTunnel(const klapi::OpenVpnTunnel& t, int64_t serverID) {
  applyShared(t, serverID);
  PushRoutes = stringListValue(t.PushRoutes);
  NetworksMissing = stringListValue(t.NetworksMissing);
}

namespace {

// Users read this text. It spells out the replace workflow because switching the tunnel on again
// is the only way the provider offers to push networks_missing.
const char* const kTunnelDescription =
    "The OpenVPN tunnel of a router; a router has exactly one. The only setting is `enabled`. Device certificates "
    "come from a certificate authority the platform keeps for this router, created by the first switch-on, which "
    "takes a few seconds.\n\nSwitching the tunnel on when it is already on is harmless and useful: it pushes the "
    "routes of networks attached since (`networks_missing`) and the certificate revocation list. The provider says "
    "when that is needed; do it with `terraform apply -replace=<this resource>` (destroy touches nothing, create "
    "sends the switch-on).\n\nThe resource has no create and no delete on the platform: destroying it does not "
    "touch the platform, so to stop the tunnel set `enabled = false` explicitly. Devices are "
    "`kalvora_router_openvpn_device`.";

std::string joinTexts(const fw::Value& list) {
  std::string out;
  for (const auto& e : list.Elements()) {
    // The separator depends on out already holding text. Leading unknown elements therefore add
    // nothing, while an unknown element after text leaves an empty slot between two commas.
    if (!out.empty()) out += ", ";
    if (e.IsKnown()) out += e.AsString();
  }
  return out;
}

// Every attribute here goes through vpnComputed, so none of them can be set in configuration; all
// of them are filled from the platform record by applyTunnel.
void openvpnTunnelAttributes(std::map<std::string, fw::Attribute>& a) {
  a["configured"] = vpnComputed(fw::BoolAttribute(),
                                "The platform holds the certificate authority and device records for this router.");
  a["managed"] = vpnComputed(fw::BoolAttribute(),
                             "The interface on the router matches the platform records. False means it was changed "
                             "inside the router by hand.");
  a["interface"] = vpnComputed(fw::StringAttribute(),
                               "Interface name inside the router (`vtun90`). Switching the tunnel off keeps the "
                               "interface (marked disabled); not set when the router has no tunnel interface.");
  a["subnet"] = vpnComputed(fw::StringAttribute(), "Address range of the tunnel.");
  a["router_address"] = vpnComputed(fw::StringAttribute(), "Address of the router inside the tunnel.");
  a["port"] = vpnComputed(fw::Int64Attribute(), "UDP port the router listens on.");
  a["endpoint"] =
      vpnComputed(fw::StringAttribute(), "Public address and port devices connect to (`203.0.113.10:1194`).");
  a["dns"] = vpnComputed(fw::StringAttribute(), "DNS server pushed to devices (the router).");
  a["push_routes"] = vpnComputed(fw::ListAttribute(fw::Type::String()), "Networks the router pushes to devices.");
  a["networks_missing"] = vpnComputed(fw::ListAttribute(fw::Type::String()),
                                      "Networks attached to the router after the tunnel was configured and not pushed "
                                      "yet. Non-empty means: switch the tunnel on again (`terraform apply "
                                      "-replace=<this resource>`).");
  a["device_limit"] = vpnComputed(fw::Int64Attribute(), "Maximum devices on this tunnel.");
  a["device_count"] = vpnComputed(fw::Int64Attribute(), "Devices currently recorded.");
  a["networks"] = vpnComputed(fw::ListAttribute(fw::Type::String()),
                              "Private networks of the router reachable through the tunnel.");
}

// Networks the devices cannot reach until the tunnel is switched on again.
void warnNetworksMissing(const routerOpenvpnModel& prior, fw::Diagnostics& diags) {
  // An unknown Enabled counts as off. Only the prior state is consulted, never the plan, so the
  // warning appears whatever `enabled` is planned to become.
  const bool enabled = prior.Enabled.IsKnown() && prior.Enabled.ValueBool();
  // Returns with no diagnostic when the tunnel is off, the list is unknown or the list has no
  // elements. The tests show that both "[]" and "null" from the platform land here.
  if (!enabled || !prior.NetworksMissing.IsKnown() || prior.NetworksMissing.Elements().empty()) return;
  // This is a warning, not an error, so the plan still succeeds. The text names the router from
  // prior.ServerID.
  diags.AddWarning(
      "The OpenVPN tunnel has networks not pushed to devices yet",
      "Networks " + joinTexts(prior.NetworksMissing) + " were attached to router " +
          std::to_string(prior.ServerID.ValueInt64()) +
          " after the tunnel was set up; devices will not reach them until the tunnel is switched on again. The "
          "plan cannot express that, so do it explicitly: terraform apply -replace=<this resource address> "
          "(destroy touches nothing, create sends the switch-on, which pushes the routes).");
}

// The descriptor has only get and set calls and no create or delete member. This matches the
// description: destroying the resource sends nothing, and creating it sends the switch-on through
// set.
const vpnTunnelKind<routerOpenvpnModel, klapi::OpenVpnTunnel> kOpenvpnTunnel{
    .typeSuffix = "_router_openvpn",
    .kind = "OpenVPN",
    .description = kTunnelDescription,
    .serverIDDescription = "The router. It is also the resource identifier: changing it recreates the resource.",
    .attributes = openvpnTunnelAttributes,
    .get = &klclient::Client::RouterOpenvpnGet,
    .set = &klclient::Client::RouterOpenvpnSet,
    .planWarnings = warnNetworksMissing,
};

}  // namespace

// Each call returns a new resource instance that shares the single static kOpenvpnTunnel
// descriptor.
std::unique_ptr<fw::Resource> NewRouterOpenvpnResource() {
  return std::make_unique<vpnTunnelResource<routerOpenvpnModel, klapi::OpenVpnTunnel>>(kOpenvpnTunnel);
}

}  // namespace provider
