/*
 * Builds the WireGuard tunnel resource by filling the generic VPN tunnel template with
 * WireGuard-specific parts. routerWireguardModel::applyTunnel copies a platform tunnel record into
 * the state model. wireguardTunnelAttributes adds the read-only schema members. kWireguardTunnel
 * ties the description, the schema and the client's get and set calls into one descriptor.
 * NewRouterWireguardResource hands that descriptor to vpnTunnelResource together with the model
 * and record types.
 */
#include "internal/provider/router_wireguard_resource.h"

#include "internal/provider/router_common.h"
#include "internal/provider/router_vpn_common.h"
#include "internal/provider/router_vpn_tunnel.h"

namespace provider {

namespace fw = framework;

// applyShared fills the members common to all VPN tunnels before the three WireGuard members are
// set. textOrNull and int64OrNull let a record without a key or keepalive land as null in state,
// which the switch-off test expects for a bare record.
void routerWireguardModel::applyTunnel(const klapi::WireGuardTunnel& t, int64_t serverID) {
  applyShared(t, serverID);
  PublicKey = textOrNull(t.PublicKey);
  // The switch-off test expects an allowed_ips list missing from the record to come out as a
  // known, empty list rather than null.
  AllowedIPs = stringListValue(t.AllowedIps);
  Keepalive = int64OrNull(t.Keepalive);
}

namespace {

// Markdown text used as the description member of kWireguardTunnel.
const char* const kTunnelDescription =
    "The WireGuard tunnel of a router; a router has exactly one. The only setting is `enabled`: everything else "
    "(interface, port, subnet, the router's key) is chosen by the platform and read back - it is what a device "
    "needs for the `[Peer]` section of its configuration. Switching the tunnel on for the first time creates it. "
    "Switching it off stops accepting connections but keeps the router key and the devices, so switching it back "
    "on restores them.\n\nThe resource has no create and no delete on the platform, because the tunnel record "
    "always exists: destroying the resource does not touch the platform. To stop the tunnel, set `enabled = false` "
    "explicitly. Devices are separate resources (`kalvora_router_wireguard_device`); they need the tunnel enabled "
    "and should reference this resource (through `depends_on` or by taking `server_id` from it).";

// Fills the schema map given by the template, building each member through vpnComputed with its
// type and description. public_key, allowed_ips and keepalive must keep the names bound in
// routerWireguardModel::Bind, because state is read and written through those names.
void wireguardTunnelAttributes(std::map<std::string, fw::Attribute>& a) {
  a["configured"] = vpnComputed(fw::BoolAttribute(),
                                "The platform holds a key and device records for this router. Switching on brings "
                                "them back.");
  a["managed"] = vpnComputed(fw::BoolAttribute(),
                             "The interface on the router matches the platform records. False means someone changed "
                             "the tunnel inside the router by hand; adding devices is refused until that is resolved.");
  a["interface"] = vpnComputed(fw::StringAttribute(),
                               "Interface name inside the router (`wg90`). Switching the tunnel off keeps the "
                               "interface (marked disabled); not set when the router has no tunnel interface.");
  a["subnet"] = vpnComputed(fw::StringAttribute(), "Address range of the tunnel; devices get addresses from it.");
  a["router_address"] = vpnComputed(fw::StringAttribute(), "Address of the router inside the tunnel.");
  a["port"] = vpnComputed(fw::Int64Attribute(), "UDP port the router listens on.");
  a["public_key"] =
      vpnComputed(fw::StringAttribute(), "Public key of the router - the peer key for device configurations.");
  a["endpoint"] =
      vpnComputed(fw::StringAttribute(), "Public address and port devices connect to (`203.0.113.10:51820`).");
  a["allowed_ips"] = vpnComputed(fw::ListAttribute(fw::Type::String()),
                                 "Ranges a device should route into the tunnel: the router's private networks plus "
                                 "the tunnel subnet.");
  a["dns"] = vpnComputed(fw::StringAttribute(), "DNS server to use inside the tunnel (the router).");
  a["keepalive"] = vpnComputed(fw::Int64Attribute(), "Recommended persistent keepalive, seconds.");
  a["device_limit"] = vpnComputed(fw::Int64Attribute(), "Maximum devices on this tunnel.");
  a["device_count"] = vpnComputed(fw::Int64Attribute(), "Devices currently recorded.");
  a["networks"] = vpnComputed(fw::ListAttribute(fw::Type::String()),
                              "Private networks of the router reachable through the tunnel.");
}

// Static descriptor shared by every resource that NewRouterWireguardResource creates. get and set
// are the client's member functions for reading the tunnel and switching it. planWarnings is left
// null, so WireGuard adds no plan warnings of its own.
const vpnTunnelKind<routerWireguardModel, klapi::WireGuardTunnel> kWireguardTunnel{
    .typeSuffix = "_router_wireguard",
    .kind = "WireGuard",
    .description = kTunnelDescription,
    .serverIDDescription =
        "The router. It is also the resource identifier: changing this field means a different "
        "router, that is, the resource is recreated.",
    .attributes = wireguardTunnelAttributes,
    .get = &klclient::Client::RouterWireguardGet,
    .set = &klclient::Client::RouterWireguardSet,
    .planWarnings = nullptr,
};

}  // namespace

// Each call returns a new resource object built from kWireguardTunnel.
std::unique_ptr<fw::Resource> NewRouterWireguardResource() {
  return std::make_unique<vpnTunnelResource<routerWireguardModel, klapi::WireGuardTunnel>>(kWireguardTunnel);
}

}  // namespace provider
