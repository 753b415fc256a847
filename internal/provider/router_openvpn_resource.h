// kalvora_router_openvpn and kalvora_router_openvpn_device: the OpenVPN
// tunnel of a router (one per router, always present on the platform, only
// switched on and off) and the devices of that tunnel, each with the client
// profile the platform returns once, on creation.
#pragma once

#include <cstdint>
#include <memory>

#include "internal/klapi/records.h"
#include "internal/provider/router_vpn_common.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/types.h"
#include "tfplugin/framework/values.h"

namespace provider {

struct routerOpenvpnModel : vpnTunnelFields {
  framework::Value PushRoutes;       // list of string
  framework::Value NetworksMissing;  // list of string

  template <class B>
  void Bind(B& b) {
    bindShared(b);
    b("push_routes", PushRoutes);
    b("networks_missing", NetworksMissing);
  }

  // Every field from the platform's record; the server id is the caller's.
  void applyTunnel(const klapi::OpenVpnTunnel& t, int64_t serverID);
};

struct routerOpenvpnDeviceModel {
  framework::types::String ID;
  framework::types::Int64 ServerID;
  framework::types::String Name;
  framework::types::String Address;
  framework::types::String Serial;
  framework::types::Bool Online;
  framework::types::String Profile;  // only ever from the create answer

  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("server_id", ServerID);
    b("name", Name);
    b("address", Address);
    b("serial", Serial);
    b("online", Online);
    b("profile", Profile);
  }

  // Never touches Profile.
  void applyDevice(const klapi::OpenVpnDevice& d, int64_t serverID);
};

std::unique_ptr<framework::Resource> NewRouterOpenvpnResource();
std::unique_ptr<framework::Resource> NewRouterOpenvpnDeviceResource();

}  // namespace provider
