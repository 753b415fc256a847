// kalvora_router_wireguard and kalvora_router_wireguard_device: the WireGuard
// tunnel of a router (one per router, always present on the platform, only
// switched on and off) and the devices (peers) of that tunnel.
#pragma once

#include <cstdint>
#include <memory>

#include "internal/klapi/records.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/types.h"
#include "tfplugin/framework/values.h"

namespace provider {

struct routerWireguardModel {
  framework::types::Int64 ServerID;
  framework::types::Bool Enabled;
  framework::types::Bool Configured;
  framework::types::Bool Managed;
  framework::types::String Interface;
  framework::types::String Subnet;
  framework::types::String RouterAddress;
  framework::types::Int64 Port;
  framework::types::String PublicKey;
  framework::types::String Endpoint;
  framework::Value AllowedIPs;  // list of string
  framework::types::String DNS;
  framework::types::Int64 Keepalive;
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
    b("public_key", PublicKey);
    b("endpoint", Endpoint);
    b("allowed_ips", AllowedIPs);
    b("dns", DNS);
    b("keepalive", Keepalive);
    b("device_limit", DeviceLimit);
    b("device_count", DeviceCount);
    b("networks", Networks);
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
