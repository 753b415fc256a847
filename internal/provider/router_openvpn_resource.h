// kalvora_router_openvpn and kalvora_router_openvpn_device: the OpenVPN
// tunnel of a router (one per router, always present on the platform, only
// switched on and off) and the devices of that tunnel, each with the client
// profile the platform returns once, on creation.
#pragma once

#include <cstdint>
#include <memory>

#include "internal/klapi/records.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/types.h"
#include "tfplugin/framework/values.h"

namespace provider {

struct routerOpenvpnModel {
  framework::types::Int64 ServerID;
  framework::types::Bool Enabled;
  framework::types::Bool Configured;
  framework::types::Bool Managed;
  framework::types::String Interface;
  framework::types::String Subnet;
  framework::types::String RouterAddress;
  framework::types::Int64 Port;
  framework::types::String Endpoint;
  framework::types::String DNS;
  framework::Value PushRoutes;       // list of string
  framework::Value NetworksMissing;  // list of string
  framework::types::Int64 DeviceLimit;
  framework::types::Int64 DeviceCount;
  framework::Value Networks;  // list of string

  template <class B>
  void Bind(B& b) {
    b("server_id", ServerID);
    b("enabled", Enabled);
    b("configured", Configured);
    b("managed", Managed);
    b("interface", Interface);
    b("subnet", Subnet);
    b("router_address", RouterAddress);
    b("port", Port);
    b("endpoint", Endpoint);
    b("dns", DNS);
    b("push_routes", PushRoutes);
    b("networks_missing", NetworksMissing);
    b("device_limit", DeviceLimit);
    b("device_count", DeviceCount);
    b("networks", Networks);
  }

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
