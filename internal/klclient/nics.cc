// Typed operations of a server's network interfaces.
#include "internal/klclient/ops.h"

namespace klclient {

using klapi::HttpResponse;
using Key = std::optional<std::string>;

// Reads one interface, named within the server. The null argument means no extra parameters are
// sent.
base::Result<klapi::NetworkInterface> Client::NicGet(const base::Context& ctx, int64_t server, const std::string& nic) {
  return ops::Read<klapi::NetworkInterface>(ctx, *loop_, [&](const base::Context& c, HttpResponse* r) {
    return api_->ServerNicGet(c, server, nic, nullptr, r);
  });
}

// Copies Firewall, IPs, NetworkID and Public from the spec, and fields left unset in the spec stay
// out of the body. A spec with only NetworkID 4 sends {"network_id":4} even when LinkDown is true.
base::Result<Envelope<klapi::NetworkInterface>> Client::NicCreate(const base::Context& ctx, int64_t server,
                                                                  const NicSpec& spec) {
  // LinkDown is never sent on create: the resource sets it with an update.
  klapi::ServerNicCreateJSONRequestBody b;
  b.Firewall = spec.Firewall;
  b.Ips = spec.IPs;
  b.NetworkId = spec.NetworkID;
  b.Public = spec.Public;
  return ops::WriteEnvelope<klapi::NetworkInterface>(ctx, *loop_,
                                                     [&](const base::Context& c, const Key& k, HttpResponse* r) {
                                                       auto p = ops::Keyed<klapi::ServerNicCreateParams>(k);
                                                       return api_->ServerNicCreate(c, server, &p, b, r);
                                                     });
}

// Unlike create, it also sends LinkDown. An empty IPs list goes out as [], which differs from
// leaving the list unset.
base::Result<Envelope<klapi::NetworkInterface>> Client::NicUpdate(const base::Context& ctx, int64_t server,
                                                                  const std::string& nic, const NicSpec& spec) {
  klapi::ServerNicUpdateJSONRequestBody b;
  b.Firewall = spec.Firewall;
  b.Ips = spec.IPs;
  b.LinkDown = spec.LinkDown;
  b.NetworkId = spec.NetworkID;
  b.Public = spec.Public;
  return ops::WriteEnvelope<klapi::NetworkInterface>(ctx, *loop_,
                                                     [&](const base::Context& c, const Key& k, HttpResponse* r) {
                                                       auto p = ops::Keyed<klapi::ServerNicUpdateParams>(k);
                                                       return api_->ServerNicUpdate(c, server, nic, &p, b, r);
                                                     });
}

// A keyed delete whose envelope decodes its data into NicDeleted.
base::Result<Envelope<NicDeleted>> Client::NicDelete(const base::Context& ctx, int64_t server, const std::string& nic) {
  return ops::WriteEnvelope<NicDeleted>(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::ServerNicDeleteParams>(k);
    return api_->ServerNicDelete(c, server, nic, &p, r);
  });
}

}  // namespace klclient
