// Typed operations of the project's public addresses.
#include "internal/klclient/ops.h"

namespace klclient {

using klapi::HttpResponse;
using Key = std::optional<std::string>;

base::Result<std::vector<klapi::Ip>> Client::IpList(const base::Context& ctx) {
  return ops::Read<std::vector<klapi::Ip>>(
      ctx, *loop_, [&](const base::Context& c, HttpResponse* r) { return api_->IpList(c, nullptr, r); });
}

base::Result<klapi::Ip> Client::IpGet(const base::Context& ctx, int64_t id) {
  return ops::Read<klapi::Ip>(ctx, *loop_,
                              [&](const base::Context& c, HttpResponse* r) { return api_->IpGet(c, id, nullptr, r); });
}

base::Result<klapi::Ip> Client::IpAllocate(const base::Context& ctx, int64_t serverType) {
  // In flight for the whole call; the guard ends it on every way out and
  // records the address only on success.
  IpAllocationGuard inFlight(mine_);
  klapi::IpAllocateJSONRequestBody b;
  if (serverType > 0) b.ServerTypeId = serverType;
  auto ip = ops::Write<klapi::Ip>(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::IpAllocateParams>(k);
    return api_->IpAllocate(c, &p, b, r);
  });
  if (ip.ok()) inFlight.succeeded(ip->Id);
  return ip;
}

base::Error Client::IpRelease(const base::Context& ctx, int64_t id) {
  return ops::WriteOnly(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::IpReleaseParams>(k);
    return api_->IpRelease(c, id, &p, r);
  });
}

}  // namespace klclient
