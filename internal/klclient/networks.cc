// Typed operations of private networks.
#include "internal/klclient/ops.h"

namespace klclient {

using klapi::HttpResponse;
using Key = std::optional<std::string>;

std::pair<std::vector<klapi::Network>, base::Error> Client::NetworkList(const base::Context& ctx) {
  return ops::Read<std::vector<klapi::Network>>(ctx, *loop_, [&](const base::Context& c, HttpResponse* r) {
    klapi::NetworkListParams p;
    if (skipVmCountList) p.SkipVmCount = klapi::NetworkListParamsSkipVmCount(*skipVmCountList);
    return api_->NetworkList(c, &p, r);
  });
}

std::pair<klapi::Network, base::Error> Client::NetworkGet(const base::Context& ctx, int64_t id) {
  return ops::Read<klapi::Network>(ctx, *loop_, [&](const base::Context& c, HttpResponse* r) {
    klapi::NetworkGetParams p;
    if (skipVmCountGet) p.SkipVmCount = klapi::NetworkGetParamsSkipVmCount(*skipVmCountGet);
    return api_->NetworkGet(c, id, &p, r);
  });
}

std::pair<Envelope<std::optional<klapi::Network>>, base::Error> Client::NetworkCreate(const base::Context& ctx,
                                                                                      const std::string& name,
                                                                                      const std::string& cidr) {
  klapi::NetworkCreateJSONRequestBody b;
  b.Cidr = cidr;
  b.Name = name;
  return ops::WriteEnvelope<std::optional<klapi::Network>>(
      ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
        auto p = ops::Keyed<klapi::NetworkCreateParams>(k);
        return api_->NetworkCreate(c, &p, b, r);
      });
}

std::pair<Envelope<klapi::Network>, base::Error> Client::NetworkUpdate(const base::Context& ctx, int64_t id,
                                                                       const std::optional<std::string>& name,
                                                                       const std::optional<std::string>& cidr) {
  klapi::NetworkUpdateJSONRequestBody b;
  b.Cidr = cidr;
  b.Name = name;
  return ops::WriteEnvelope<klapi::Network>(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::NetworkUpdateParams>(k);
    return api_->NetworkUpdate(c, id, &p, b, r);
  });
}

std::pair<Envelope<klapi::Network>, base::Error> Client::NetworkDelete(const base::Context& ctx, int64_t id) {
  return ops::WriteEnvelope<klapi::Network>(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::NetworkDeleteParams>(k);
    return api_->NetworkDelete(c, id, &p, r);
  });
}

std::pair<klapi::Network, base::Error> Client::NetworkLinkRouter(const base::Context& ctx, int64_t id,
                                                                 int64_t routerServer) {
  klapi::NetworkLinkRouterJSONRequestBody b;
  b.ServerId = routerServer;
  return ops::Write<klapi::Network>(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::NetworkLinkRouterParams>(k);
    return api_->NetworkLinkRouter(c, id, &p, b, r);
  });
}

std::pair<klapi::Network, base::Error> Client::NetworkUnlinkRouter(const base::Context& ctx, int64_t id) {
  return ops::Write<klapi::Network>(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::NetworkUnlinkRouterParams>(k);
    return api_->NetworkUnlinkRouter(c, id, &p, r);
  });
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
