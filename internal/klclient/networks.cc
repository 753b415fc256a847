// Typed operations of private networks.
#include "internal/klclient/ops.h"

namespace klclient {

using klapi::HttpResponse;
using Key = std::optional<std::string>;

// Sends skip_vm_count only when skipVmCountList holds a value, converted to the generated
// parameter type. Otherwise the query is left out. The params are built inside the send function,
// so each attempt builds them afresh.
base::Result<std::vector<klapi::Network>> Client::NetworkList(const base::Context& ctx) {
  return ops::Read<std::vector<klapi::Network>>(ctx, *loop_, [&](const base::Context& c, HttpResponse* r) {
    klapi::NetworkListParams p;
    if (skipVmCountList) p.SkipVmCount = klapi::NetworkListParamsSkipVmCount(*skipVmCountList);
    return api_->NetworkList(c, &p, r);
  });
}

// Reads one network by id, with the same optional skip_vm_count rule as the list, taken from
// skipVmCountGet.
base::Result<klapi::Network> Client::NetworkGet(const base::Context& ctx, int64_t id) {
  return ops::Read<klapi::Network>(ctx, *loop_, [&](const base::Context& c, HttpResponse* r) {
    klapi::NetworkGetParams p;
    if (skipVmCountGet) p.SkipVmCount = klapi::NetworkGetParamsSkipVmCount(*skipVmCountGet);
    return api_->NetworkGet(c, id, &p, r);
  });
}

// The body is built once outside the send function, so every attempt sends the same body with the
// loop's key. An empty cidr is still sent as "". Data is optional because a task answer may carry
// no network at all.
base::Result<Envelope<std::optional<klapi::Network>>> Client::NetworkCreate(const base::Context& ctx,
                                                                            const std::string& name,
                                                                            const std::string& cidr) {
  klapi::NetworkCreateJSONRequestBody b;
  b.Cidr = cidr;
  b.Name = name;
  return ops::WriteEnvelope<std::optional<klapi::Network>>(ctx, *loop_,
                                                           [&](const base::Context& c, const Key& k, HttpResponse* r) {
                                                             auto p = ops::Keyed<klapi::NetworkCreateParams>(k);
                                                             return api_->NetworkCreate(c, &p, b, r);
                                                           });
}

// Unset name or cidr fields are left out of the body. With both unset the body is "{}".
base::Result<Envelope<klapi::Network>> Client::NetworkUpdate(const base::Context& ctx, int64_t id,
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

// A keyed delete that hands back the whole envelope, so its task is visible to the caller.
base::Result<Envelope<klapi::Network>> Client::NetworkDelete(const base::Context& ctx, int64_t id) {
  return ops::WriteEnvelope<klapi::Network>(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::NetworkDeleteParams>(k);
    return api_->NetworkDelete(c, id, &p, r);
  });
}

// Lists every network, then takes the first whose name matches exactly and whose id is not in
// `exclude`. For example, with lan#1, LAN#2 and lan#3 and 1 excluded, it gives 3. A list error is
// passed on, and no match gives an empty optional.
base::Result<std::optional<klapi::Network>> Client::FindNetworkByName(const base::Context& ctx, const std::string& name,
                                                                      const IDSet* exclude) {
  auto list = NetworkList(ctx);
  if (!list.ok()) return list.error();
  return ops::FirstNamed(*list, name, exclude);
}

// Collects the id of every listed network, so ids that repeat appear once. A list error is passed
// on.
base::Result<IDSet> Client::NetworkIDs(const base::Context& ctx) {
  auto list = NetworkList(ctx);
  if (!list.ok()) return list.error();
  IDSet ids;
  for (const auto& n : *list) ids.insert(n.Id);
  return ids;
}

}  // namespace klclient
