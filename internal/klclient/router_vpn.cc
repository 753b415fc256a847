// Typed operations of a router's WireGuard and OpenVPN tunnels and devices.
#include "internal/klclient/ops.h"

namespace klclient {

using klapi::HttpResponse;
using Key = std::optional<std::string>;

// Reads the router's WireGuard tunnel through a keyless Read; nullptr params mean no idempotency
// key is attached.
base::Result<klapi::WireGuardTunnel> Client::RouterWireguardGet(const base::Context& ctx, int64_t router) {
  return ops::Read<klapi::WireGuardTunnel>(ctx, *loop_, [&](const base::Context& c, HttpResponse* r) {
    return api_->RouterWireguardGet(c, router, nullptr, r);
  });
}

base::Result<Envelope<klapi::WireGuardTunnel>> Client::RouterWireguardSet(const base::Context& ctx, int64_t router,
                                                                          bool enabled) {
  // The body is built once, outside the attempt lambda, which captures it by reference. Every
  // attempt therefore sends the same enabled value.
  klapi::RouterWireguardSetJSONRequestBody b;
  b.Enabled = enabled;
  // The envelope keeps the answer's status and request ID beside the tunnel in Data, unlike Read,
  // which returns only the decoded value.
  return ops::WriteEnvelope<klapi::WireGuardTunnel>(ctx, *loop_,
                                                    [&](const base::Context& c, const Key& k, HttpResponse* r) {
                                                      // Params are made from k on each call of the lambda,
                                                      // so every attempt carries the key the loop supplies
                                                      // for this call.
                                                      auto p = ops::Keyed<klapi::RouterWireguardSetParams>(k);
                                                      return api_->RouterWireguardSet(c, router, &p, b, r);
                                                    });
}

base::Result<klapi::WireGuardDevice> Client::RouterWireguardDeviceGet(const base::Context& ctx, int64_t router,
                                                                      const std::string& device) {
  // The device is a string identifier passed straight into the request path parameters, with no
  // key for the read.
  return ops::Read<klapi::WireGuardDevice>(ctx, *loop_, [&](const base::Context& c, HttpResponse* r) {
    return api_->RouterWireguardDeviceGet(c, router, device, nullptr, r);
  });
}

base::Result<Envelope<klapi::WireGuardDeviceCreated>> Client::RouterWireguardDeviceCreate(
    const base::Context& ctx, int64_t router, const std::string& name, const std::string& publicKey) {
  // WireGuard devices are created from a name and a caller-given public key. The answer is decoded
  // as WireGuardDeviceCreated, a different type from the WireGuardDevice that get and rename
  // return.
  klapi::RouterWireguardDeviceCreateJSONRequestBody b;
  b.Name = name;
  b.PublicKey = publicKey;
  return ops::WriteEnvelope<klapi::WireGuardDeviceCreated>(
      ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
        auto p = ops::Keyed<klapi::RouterWireguardDeviceCreateParams>(k);
        return api_->RouterWireguardDeviceCreate(c, router, &p, b, r);
      });
}

base::Result<Envelope<klapi::WireGuardDevice>> Client::RouterWireguardDeviceRename(const base::Context& ctx,
                                                                                   int64_t router,
                                                                                   const std::string& device,
                                                                                   const std::string& name) {
  // Rename sends an update body in which only Name is assigned.
  klapi::RouterWireguardDeviceUpdateJSONRequestBody b;
  b.Name = name;
  return ops::WriteEnvelope<klapi::WireGuardDevice>(
      ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
        auto p = ops::Keyed<klapi::RouterWireguardDeviceUpdateParams>(k);
        return api_->RouterWireguardDeviceUpdate(c, router, device, &p, b, r);
      });
}

base::Result<Envelope<klapi::DeletedDevice>> Client::RouterWireguardDeviceDelete(const base::Context& ctx,
                                                                                 int64_t router,
                                                                                 const std::string& device) {
  // Deletion returns a DeletedDevice envelope rather than the removed device.
  return ops::WriteEnvelope<klapi::DeletedDevice>(ctx, *loop_,
                                                  [&](const base::Context& c, const Key& k, HttpResponse* r) {
                                                    auto p = ops::Keyed<klapi::RouterWireguardDeviceDeleteParams>(k);
                                                    return api_->RouterWireguardDeviceDelete(c, router, device, &p, r);
                                                  });
}

base::Result<klapi::OpenVpnTunnel> Client::RouterOpenvpnGet(const base::Context& ctx, int64_t router) {
  // The OpenVPN calls follow the WireGuard ones: gets use a keyless Read, and writes use a keyed
  // WriteEnvelope whose params are rebuilt from k on each attempt.
  return ops::Read<klapi::OpenVpnTunnel>(ctx, *loop_, [&](const base::Context& c, HttpResponse* r) {
    return api_->RouterOpenvpnGet(c, router, nullptr, r);
  });
}

base::Result<Envelope<klapi::OpenVpnTunnel>> Client::RouterOpenvpnSet(const base::Context& ctx, int64_t router,
                                                                      bool enabled) {
  // This is the same boolean toggle as for WireGuard, built once and reused on every attempt.
  klapi::RouterOpenvpnSetJSONRequestBody b;
  b.Enabled = enabled;
  return ops::WriteEnvelope<klapi::OpenVpnTunnel>(ctx, *loop_,
                                                  [&](const base::Context& c, const Key& k, HttpResponse* r) {
                                                    auto p = ops::Keyed<klapi::RouterOpenvpnSetParams>(k);
                                                    return api_->RouterOpenvpnSet(c, router, &p, b, r);
                                                  });
}

base::Result<klapi::OpenVpnDevice> Client::RouterOpenvpnDeviceGet(const base::Context& ctx, int64_t router,
                                                                  const std::string& device) {
  return ops::Read<klapi::OpenVpnDevice>(ctx, *loop_, [&](const base::Context& c, HttpResponse* r) {
    return api_->RouterOpenvpnDeviceGet(c, router, device, nullptr, r);
  });
}

base::Result<Envelope<klapi::OpenVpnDeviceCreated>> Client::RouterOpenvpnDeviceCreate(const base::Context& ctx,
                                                                                      int64_t router,
                                                                                      const std::string& name) {
  // Unlike WireGuard, an OpenVPN device is created from its name alone, and no public key is sent.
  // The answer is decoded as OpenVpnDeviceCreated.
  klapi::RouterOpenvpnDeviceCreateJSONRequestBody b;
  b.Name = name;
  return ops::WriteEnvelope<klapi::OpenVpnDeviceCreated>(
      ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
        auto p = ops::Keyed<klapi::RouterOpenvpnDeviceCreateParams>(k);
        return api_->RouterOpenvpnDeviceCreate(c, router, &p, b, r);
      });
}

base::Result<Envelope<klapi::OpenVpnDevice>> Client::RouterOpenvpnDeviceRename(const base::Context& ctx, int64_t router,
                                                                               const std::string& device,
                                                                               const std::string& name) {
  // Only Name is assigned in the update body, so rename sends just the new name.
  klapi::RouterOpenvpnDeviceUpdateJSONRequestBody b;
  b.Name = name;
  return ops::WriteEnvelope<klapi::OpenVpnDevice>(ctx, *loop_,
                                                  [&](const base::Context& c, const Key& k, HttpResponse* r) {
                                                    auto p = ops::Keyed<klapi::RouterOpenvpnDeviceUpdateParams>(k);
                                                    return api_->RouterOpenvpnDeviceUpdate(c, router, device, &p, b, r);
                                                  });
}

base::Result<Envelope<klapi::DeletedDevice>> Client::RouterOpenvpnDeviceDelete(const base::Context& ctx, int64_t router,
                                                                               const std::string& device) {
  // Deleting an OpenVPN device also returns a DeletedDevice envelope, keyed like every other write
  // here.
  return ops::WriteEnvelope<klapi::DeletedDevice>(ctx, *loop_,
                                                  [&](const base::Context& c, const Key& k, HttpResponse* r) {
                                                    auto p = ops::Keyed<klapi::RouterOpenvpnDeviceDeleteParams>(k);
                                                    return api_->RouterOpenvpnDeviceDelete(c, router, device, &p, r);
                                                  });
}

}  // namespace klclient
