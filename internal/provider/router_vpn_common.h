// What the WireGuard and OpenVPN tunnel and device resources share: the
// failure mappers of tunnel switches and device writes, the warning that a
// destroyed tunnel resource leaves the tunnel as it is, and the conversions
// of optional record members into model values.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/types.h"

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

// Absent or empty text gives null.
framework::types::String textOrNull(const std::optional<std::string>& v);
// Absent gives null.
framework::types::Int64 int64OrNull(const std::optional<int64_t>& v);
framework::types::Bool boolOrNull(const std::optional<bool>& v);

}  // namespace provider
