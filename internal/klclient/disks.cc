// Typed operations of a server's data disks.
#include <algorithm>

#include "internal/klclient/ops.h"

namespace klclient {

using klapi::HttpResponse;
using Key = std::optional<std::string>;

// The call loop drives each exchange through the lambda. It passes the loop's context and a
// response to fill, and no query parameters are sent.
base::Result<std::vector<klapi::Disk>> Client::DiskList(const base::Context& ctx, int64_t server) {
  return ops::Read<std::vector<klapi::Disk>>(ctx, *loop_, [&](const base::Context& c, HttpResponse* r) {
    return api_->ServerDiskList(c, server, nullptr, r);
  });
}

base::Result<klapi::Disk> Client::DiskGet(const base::Context& ctx, int64_t server, const std::string& disk) {
  return ops::Read<klapi::Disk>(ctx, *loop_, [&](const base::Context& c, HttpResponse* r) {
    return api_->ServerDiskGet(c, server, disk, nullptr, r);
  });
}

base::Result<Envelope<RawJSON>> Client::DiskCreate(const base::Context& ctx, int64_t server, int64_t sizeGB) {
  klapi::ServerDiskCreateJSONRequestBody b;
  b.SizeGb = sizeGB;
  // The answer names no disk: callers find it with NewDiskSlots.
  return ops::WriteEnvelope<RawJSON>(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::ServerDiskCreateParams>(k);
    return api_->ServerDiskCreate(c, server, &p, b, r);
  });
}

base::Result<Envelope<klapi::Disk>> Client::DiskExtend(const base::Context& ctx, int64_t server,
                                                       const std::string& disk, int64_t sizeGB) {
  klapi::ServerDiskUpdateJSONRequestBody b;
  b.SizeGb = sizeGB;
  return ops::WriteEnvelope<klapi::Disk>(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::ServerDiskUpdateParams>(k);
    return api_->ServerDiskUpdate(c, server, disk, &p, b, r);
  });
}

base::Result<Envelope<klapi::DiskDeleted>> Client::DiskDelete(const base::Context& ctx, int64_t server,
                                                              const std::string& disk) {
  return ops::WriteEnvelope<klapi::DiskDeleted>(ctx, *loop_,
                                                [&](const base::Context& c, const Key& k, HttpResponse* r) {
                                                  auto p = ops::Keyed<klapi::ServerDiskDeleteParams>(k);
                                                  return api_->ServerDiskDelete(c, server, disk, &p, r);
                                                });
}

// Collects the ids of every disk, system disks included, as the snapshot to take before a create
// and later pass to NewDiskSlots.
base::Result<std::set<std::string>> Client::DiskSlots(const base::Context& ctx, int64_t server) {
  auto disks = DiskList(ctx, server);
  // A failed listing is returned unchanged.
  if (!disks.ok()) return disks.error();
  std::set<std::string> slots;
  for (const auto& d : *disks) slots.insert(d.Id);
  return slots;
}

// With a null before, every non-system disk counts as new.
base::Result<std::vector<klapi::Disk>> Client::NewDiskSlots(const base::Context& ctx, int64_t server,
                                                            const std::set<std::string>* before) {
  auto disks = DiskList(ctx, server);
  if (!disks.ok()) return disks.error();
  std::vector<klapi::Disk> fresh;
  for (auto& d : *disks) {
    // Disks are moved out of the local listing, which is not used afterwards.
    if (!d.IsSystem && (before == nullptr || before->count(d.Id) == 0)) fresh.push_back(std::move(d));
  }
  // Orders by id string, so new ids "d3" and "d1" come back as "d1", "d3" whatever order the
  // listing used.
  std::stable_sort(fresh.begin(), fresh.end(), [](const klapi::Disk& a, const klapi::Disk& b) { return a.Id < b.Id; });
  return fresh;
}

}  // namespace klclient
