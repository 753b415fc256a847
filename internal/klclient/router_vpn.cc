// Typed operations of a router's WireGuard and OpenVPN tunnels and devices.
#include "internal/klclient/ops.h"

namespace klclient {

using ops::Make;
using ops::Path;

namespace {

Path Tunnel(int64_t router, std::string_view kind) { return Path("/servers/").id(router).lit("/router/").lit(kind); }
Path Devices(int64_t router, std::string_view kind) { return Tunnel(router, kind).lit("/devices"); }

}  // namespace

std::pair<klapi::WireGuardTunnel, base::Error> Client::RouterWireguardGet(const base::Context& ctx, int64_t router) {
  return ops::ReadData<klapi::WireGuardTunnel>(ctx, *this, Make("GET", Tunnel(router, "wireguard")));
}

std::pair<Envelope<klapi::WireGuardTunnel>, base::Error> Client::RouterWireguardSet(const base::Context& ctx,
                                                                                    int64_t router, bool enabled) {
  klapi::RouterWireguardSetJSONRequestBody b;
  b.Enabled = enabled;
  return ops::WriteEnvelope<klapi::WireGuardTunnel>(ctx, *this, ops::WithBody("PUT", Tunnel(router, "wireguard"), b));
}

std::pair<std::vector<klapi::WireGuardDevice>, base::Error> Client::RouterWireguardDeviceList(
    const base::Context& ctx, int64_t router) {
  return ops::ReadData<std::vector<klapi::WireGuardDevice>>(ctx, *this, Make("GET", Devices(router, "wireguard")));
}

std::pair<klapi::WireGuardDevice, base::Error> Client::RouterWireguardDeviceGet(const base::Context& ctx,
                                                                                int64_t router,
                                                                                const std::string& device) {
  return ops::ReadData<klapi::WireGuardDevice>(ctx, *this,
                                               Make("GET", Devices(router, "wireguard").lit("/").seg(device)));
}

std::pair<Envelope<klapi::WireGuardDeviceCreated>, base::Error> Client::RouterWireguardDeviceCreate(
    const base::Context& ctx, int64_t router, const std::string& name, const std::string& publicKey) {
  klapi::RouterWireguardDeviceCreateJSONRequestBody b;
  b.Name = name;
  b.PublicKey = publicKey;
  return ops::WriteEnvelope<klapi::WireGuardDeviceCreated>(ctx, *this,
                                                           ops::WithBody("POST", Devices(router, "wireguard"), b));
}

std::pair<Envelope<klapi::WireGuardDevice>, base::Error> Client::RouterWireguardDeviceRename(
    const base::Context& ctx, int64_t router, const std::string& device, const std::string& name) {
  klapi::RouterWireguardDeviceUpdateJSONRequestBody b;
  b.Name = name;
  return ops::WriteEnvelope<klapi::WireGuardDevice>(
      ctx, *this, ops::WithBody("PATCH", Devices(router, "wireguard").lit("/").seg(device), b));
}

std::pair<Envelope<klapi::DeletedDevice>, base::Error> Client::RouterWireguardDeviceDelete(const base::Context& ctx,
                                                                                           int64_t router,
                                                                                           const std::string& device) {
  return ops::WriteEnvelope<klapi::DeletedDevice>(
      ctx, *this, ops::NoBody("DELETE", Devices(router, "wireguard").lit("/").seg(device)));
}

std::pair<klapi::OpenVpnTunnel, base::Error> Client::RouterOpenvpnGet(const base::Context& ctx, int64_t router) {
  return ops::ReadData<klapi::OpenVpnTunnel>(ctx, *this, Make("GET", Tunnel(router, "openvpn")));
}

std::pair<Envelope<klapi::OpenVpnTunnel>, base::Error> Client::RouterOpenvpnSet(const base::Context& ctx,
                                                                                int64_t router, bool enabled) {
  klapi::RouterOpenvpnSetJSONRequestBody b;
  b.Enabled = enabled;
  return ops::WriteEnvelope<klapi::OpenVpnTunnel>(ctx, *this, ops::WithBody("PUT", Tunnel(router, "openvpn"), b));
}

std::pair<std::vector<klapi::OpenVpnDevice>, base::Error> Client::RouterOpenvpnDeviceList(const base::Context& ctx,
                                                                                          int64_t router) {
  return ops::ReadData<std::vector<klapi::OpenVpnDevice>>(ctx, *this, Make("GET", Devices(router, "openvpn")));
}

std::pair<klapi::OpenVpnDevice, base::Error> Client::RouterOpenvpnDeviceGet(const base::Context& ctx, int64_t router,
                                                                            const std::string& device) {
  return ops::ReadData<klapi::OpenVpnDevice>(ctx, *this, Make("GET", Devices(router, "openvpn").lit("/").seg(device)));
}

std::pair<Envelope<klapi::OpenVpnDeviceCreated>, base::Error> Client::RouterOpenvpnDeviceCreate(
    const base::Context& ctx, int64_t router, const std::string& name) {
  klapi::RouterOpenvpnDeviceCreateJSONRequestBody b;
  b.Name = name;
  return ops::WriteEnvelope<klapi::OpenVpnDeviceCreated>(ctx, *this,
                                                         ops::WithBody("POST", Devices(router, "openvpn"), b));
}

std::pair<Envelope<klapi::OpenVpnDevice>, base::Error> Client::RouterOpenvpnDeviceRename(const base::Context& ctx,
                                                                                         int64_t router,
                                                                                         const std::string& device,
                                                                                         const std::string& name) {
  klapi::RouterOpenvpnDeviceUpdateJSONRequestBody b;
  b.Name = name;
  return ops::WriteEnvelope<klapi::OpenVpnDevice>(
      ctx, *this, ops::WithBody("PATCH", Devices(router, "openvpn").lit("/").seg(device), b));
}

std::pair<Envelope<klapi::DeletedDevice>, base::Error> Client::RouterOpenvpnDeviceDelete(const base::Context& ctx,
                                                                                         int64_t router,
                                                                                         const std::string& device) {
  return ops::WriteEnvelope<klapi::DeletedDevice>(
      ctx, *this, ops::NoBody("DELETE", Devices(router, "openvpn").lit("/").seg(device)));
}

}  // namespace klclient
