// Typed operations of a server's network interfaces.
#include "internal/klclient/ops.h"

namespace klclient {

using ops::Path;
using ops::Make;
using ops::Request;
using ops::WithBody;

namespace {

Path NicsPath(int64_t server) { return Path("/servers/").id(server).lit("/network-interfaces"); }


}  // namespace

std::pair<std::vector<klapi::NetworkInterface>, base::Error> Client::NicList(const base::Context& ctx,
                                                                             int64_t server) {
  return dataOf(
      readInto<std::vector<klapi::NetworkInterface>>(ctx, *this, ops::Send(*this, Make("GET", NicsPath(server)))));
}

std::pair<klapi::NetworkInterface, base::Error> Client::NicGet(const base::Context& ctx, int64_t server,
                                                               const std::string& nic) {
  return dataOf(
      readInto<klapi::NetworkInterface>(ctx, *this, ops::Send(*this, Make("GET", NicsPath(server).lit("/").seg(nic)))));
}

std::pair<Envelope<klapi::NetworkInterface>, base::Error> Client::NicCreate(const base::Context& ctx, int64_t server,
                                                                            const NicSpec& spec) {
  // LinkDown is never sent on create: the resource sets it with an update.
  klapi::ServerNicCreateJSONRequestBody b;
  b.Firewall = spec.Firewall;
  b.Ips = spec.IPs;
  b.NetworkId = spec.NetworkID;
  b.Public = spec.Public;
  auto [json, err] = ops::Marshal(b);
  if (!err.ok()) return {Envelope<klapi::NetworkInterface>{}, err};
  return envelopeOf(
      writeInto<klapi::NetworkInterface>(ctx, *this, ops::SendKeyed(*this, Make("POST", NicsPath(server), json))));
}

std::pair<Envelope<klapi::NetworkInterface>, base::Error> Client::NicUpdate(const base::Context& ctx, int64_t server,
                                                                            const std::string& nic,
                                                                            const NicSpec& spec) {
  klapi::ServerNicUpdateJSONRequestBody b;
  b.Firewall = spec.Firewall;
  b.Ips = spec.IPs;
  b.LinkDown = spec.LinkDown;
  b.NetworkId = spec.NetworkID;
  b.Public = spec.Public;
  auto [json, err] = ops::Marshal(b);
  if (!err.ok()) return {Envelope<klapi::NetworkInterface>{}, err};
  return envelopeOf(writeInto<klapi::NetworkInterface>(
      ctx, *this, ops::SendKeyed(*this, Make("PATCH", NicsPath(server).lit("/").seg(nic), json))));
}

std::pair<Envelope<NicDeleted>, base::Error> Client::NicDelete(const base::Context& ctx, int64_t server,
                                                               const std::string& nic) {
  return envelopeOf(
      writeInto<NicDeleted>(ctx, *this, ops::SendKeyed(*this, Make("DELETE", NicsPath(server).lit("/").seg(nic)))));
}

}  // namespace klclient
