// What the WireGuard and OpenVPN tunnel and device resources share: the
// failure mappers of tunnel switches, device writes and reads, the warning
// that a destroyed tunnel resource leaves the tunnel as it is, the schema
// attributes both kinds declare alike, and the conversions of optional record
// members into model values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "internal/provider/router_common.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/schema.h"
#include "tfplugin/framework/types.h"
#include "tfplugin/framework/values.h"

namespace provider {

// Turns the error of a tunnel switch into exactly one error diagnostic: the
// router-wide codes first, then the tunnel's own codes, else `fallback`.
void diagnoseTunnelFailure(framework::Diagnostics& diags, const base::Error& err, int64_t serverID,
                           const std::string& fallback);

// Turns the error of a device write into exactly one error diagnostic. `kind`
// is "WireGuard" or "OpenVPN".
void diagnoseDeviceFailure(framework::Diagnostics& diags, const base::Error& err, int64_t serverID,
                           std::string_view kind, const std::string& fallback);

// The destroy-plan warning of a tunnel resource: removing it from state
// changes nothing on the router. `summary` names the tunnel kind.
void warnTunnelStays(framework::Diagnostics& diags, const std::string& summary, int64_t serverID, bool enabled);

// The detail of a create answer that named no device: the device may exist
// all the same. `path` is "wireguard" or "openvpn".
std::string noDeviceIDDetail(int64_t serverID, std::string_view path);

// A read-only attribute with `description` as both of its descriptions.
framework::Attribute vpnComputed(framework::Attribute a, const std::string& description);
// The required router id of a tunnel or device: at least 1, a change
// replaces the resource.
framework::Attribute vpnServerIDAttribute(const std::string& description);
// The required, freely renamable `name` of a device.
framework::Attribute vpnDeviceNameAttribute();

// Absent or empty text gives null.
framework::types::String textOrNull(const std::optional<std::string>& v);
// Absent gives null.
framework::types::Int64 int64OrNull(const std::optional<int64_t>& v);
framework::types::Bool boolOrNull(const std::optional<bool>& v);

// The attributes both tunnel kinds read back alike, with the same names in
// their records; a kind's model adds its own.
struct vpnTunnelFields {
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
  framework::types::Int64 DeviceLimit;
  framework::types::Int64 DeviceCount;
  framework::Value Networks;  // list of string

  template <class B>
  void bindShared(B& b) {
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
    b("device_limit", DeviceLimit);
    b("device_count", DeviceCount);
    b("networks", Networks);
  }

  // The shared fields from either kind's record; the server id is the
  // caller's.
  template <class Record>
  void applyShared(const Record& t, int64_t serverID) {
    ServerID = framework::types::Int64Value(serverID);
    Enabled = framework::types::BoolValue(t.Enabled);
    Configured = framework::types::BoolValue(t.Configured);
    Managed = framework::types::BoolValue(t.Managed);
    Interface = textOrNull(t.Interface);
    Subnet = textOrNull(t.Subnet);
    RouterAddress = textOrNull(t.RouterAddress);
    Port = int64OrNull(t.Port);
    Endpoint = textOrNull(t.Endpoint);
    DNS = textOrNull(t.Dns);
    DeviceLimit = framework::types::Int64Value(t.DeviceLimit);
    DeviceCount = framework::types::Int64Value(t.DeviceCount);
    Networks = stringListValue(t.Networks);
  }
};

}  // namespace provider
