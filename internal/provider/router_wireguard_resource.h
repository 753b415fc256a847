// kalvora_router_wireguard and kalvora_router_wireguard_device: the WireGuard
// tunnel of a router (one per router, always present on the platform, only
// switched on and off) and the devices (peers) of that tunnel.
#pragma once

#include <cstdint>
#include <memory>

#include "internal/klapi/records.h"
#include "internal/provider/router_vpn_common.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/types.h"
#include "tfplugin/framework/values.h"

namespace provider {

struct routerWireguardModel : vpnTunnelFields {
  framework::types::String PublicKey;
  framework::Value AllowedIPs;  // list of string
  framework::types::Int64 Keepalive;

  template <class B>
  void Bind(B& b) {
    bindShared(b);
    b("public_key", PublicKey);
    b("allowed_ips", AllowedIPs);
    b("keepalive", Keepalive);
  }

  // Every field from the platform's record; the server id is the caller's.
  void applyTunnel(const klapi::WireGuardTunnel& t, int64_t serverID);
};

struct routerWireguardDeviceModel {
  framework::types::String ID;
  framework::types::Int64 ServerID;
  framework::types::String Name;
  framework::types::String PublicKey;
  framework::types::String Address;
  framework::Value AllowedIPs;  // list of string
  framework::types::Bool Present;
  framework::types::Bool Online;
  framework::types::Bool Foreign;
  framework::types::Bool CustomAllowed;

  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("server_id", ServerID);
    b("name", Name);
    b("public_key", PublicKey);
    b("address", Address);
    b("allowed_ips", AllowedIPs);
    b("present", Present);
    b("online", Online);
    b("foreign", Foreign);
    b("custom_allowed", CustomAllowed);
  }

  void applyDevice(const klapi::WireGuardDevice& d, int64_t serverID);
};

// The device members of a create answer as a device record (config dropped).
klapi::WireGuardDevice deviceOfCreated(const klapi::WireGuardDeviceCreated& c);

std::unique_ptr<framework::Resource> NewRouterWireguardResource();
std::unique_ptr<framework::Resource> NewRouterWireguardDeviceResource();

}  // namespace provider
