// Typed operations of private networks.
#include "internal/klclient/ops.h"

namespace klclient {

using ops::Make;
using ops::Path;

namespace {

ops::Request NetworkRead(Path p, const std::optional<std::string>& skip) {
  ops::Request r = Make("GET", std::move(p));
  if (skip) r.query.emplace_back("skip_vm_count", *skip);
  return r;
}

}  // namespace

std::pair<std::vector<klapi::Network>, base::Error> Client::NetworkList(const base::Context& ctx) {
  return ops::ReadData<std::vector<klapi::Network>>(ctx, *this, NetworkRead(Path("/networks"), skipVmCountList));
}

std::pair<klapi::Network, base::Error> Client::NetworkGet(const base::Context& ctx, int64_t id) {
  return ops::ReadData<klapi::Network>(ctx, *this, NetworkRead(Path("/networks/").id(id), skipVmCountGet));
}

std::pair<Envelope<std::optional<klapi::Network>>, base::Error> Client::NetworkCreate(const base::Context& ctx,
                                                                                      const std::string& name,
                                                                                      const std::string& cidr) {
  klapi::NetworkCreateJSONRequestBody b;
  b.Cidr = cidr;
  b.Name = name;
  return ops::WriteEnvelope<std::optional<klapi::Network>>(ctx, *this, ops::WithBody("POST", Path("/networks"), b));
}

std::pair<Envelope<klapi::Network>, base::Error> Client::NetworkUpdate(const base::Context& ctx, int64_t id,
                                                                       const std::optional<std::string>& name,
                                                                       const std::optional<std::string>& cidr) {
  klapi::NetworkUpdateJSONRequestBody b;
  b.Cidr = cidr;
  b.Name = name;
  return ops::WriteEnvelope<klapi::Network>(ctx, *this, ops::WithBody("PATCH", Path("/networks/").id(id), b));
}

std::pair<Envelope<klapi::Network>, base::Error> Client::NetworkDelete(const base::Context& ctx, int64_t id) {
  return ops::WriteEnvelope<klapi::Network>(ctx, *this, ops::NoBody("DELETE", Path("/networks/").id(id)));
}

std::pair<klapi::Network, base::Error> Client::NetworkLinkRouter(const base::Context& ctx, int64_t id,
                                                                 int64_t routerServer) {
  klapi::NetworkLinkRouterJSONRequestBody b;
  b.ServerId = routerServer;
  return ops::WriteData<klapi::Network>(ctx, *this, ops::WithBody("PUT", Path("/networks/").id(id).lit("/router"), b));
}

std::pair<klapi::Network, base::Error> Client::NetworkUnlinkRouter(const base::Context& ctx, int64_t id) {
  return ops::WriteData<klapi::Network>(ctx, *this, ops::NoBody("DELETE", Path("/networks/").id(id).lit("/router")));
}

std::pair<std::optional<klapi::Network>, base::Error> Client::FindNetworkByName(const base::Context& ctx,
                                                                                const std::string& name,
                                                                                const IDSet* exclude) {
  auto [list, err] = NetworkList(ctx);
  if (!err.ok()) return {std::nullopt, err};
  for (auto& n : list) {
    if (n.Name == name && (exclude == nullptr || exclude->count(n.Id) == 0)) return {std::move(n), base::Error()};
  }
  return {std::nullopt, base::Error()};
}

std::pair<IDSet, base::Error> Client::NetworkIDs(const base::Context& ctx) {
  auto [list, err] = NetworkList(ctx);
  if (!err.ok()) return {IDSet{}, err};
  IDSet ids;
  for (const auto& n : list) ids.insert(n.Id);
  return {std::move(ids), base::Error()};
}

}  // namespace klclient
