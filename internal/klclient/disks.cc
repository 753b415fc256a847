// Typed operations of a server's data disks.
#include <algorithm>

#include "internal/klclient/ops.h"

namespace klclient {

using klapi::HttpResponse;
using Key = std::optional<std::string>;

std::pair<std::vector<klapi::Disk>, base::Error> Client::DiskList(const base::Context& ctx, int64_t server) {
  return ops::Read<std::vector<klapi::Disk>>(ctx, *loop_, [&](const base::Context& c, HttpResponse* r) {
    return api_->ServerDiskList(c, server, nullptr, r);
  });
}

std::pair<klapi::Disk, base::Error> Client::DiskGet(const base::Context& ctx, int64_t server, const std::string& disk) {
  return ops::Read<klapi::Disk>(ctx, *loop_, [&](const base::Context& c, HttpResponse* r) {
    return api_->ServerDiskGet(c, server, disk, nullptr, r);
  });
}

std::pair<Envelope<RawJSON>, base::Error> Client::DiskCreate(const base::Context& ctx, int64_t server, int64_t sizeGB) {
  klapi::ServerDiskCreateJSONRequestBody b;
  b.SizeGb = sizeGB;
  // The answer names no disk: callers find it with NewDiskSlots.
  return ops::WriteEnvelope<RawJSON>(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::ServerDiskCreateParams>(k);
    return api_->ServerDiskCreate(c, server, &p, b, r);
  });
}

std::pair<Envelope<klapi::Disk>, base::Error> Client::DiskExtend(const base::Context& ctx, int64_t server,
                                                                 const std::string& disk, int64_t sizeGB) {
  klapi::ServerDiskUpdateJSONRequestBody b;
  b.SizeGb = sizeGB;
  return ops::WriteEnvelope<klapi::Disk>(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::ServerDiskUpdateParams>(k);
    return api_->ServerDiskUpdate(c, server, disk, &p, b, r);
  });
}

std::pair<Envelope<klapi::DiskDeleted>, base::Error> Client::DiskDelete(const base::Context& ctx, int64_t server,
                                                                        const std::string& disk) {
  return ops::WriteEnvelope<klapi::DiskDeleted>(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::ServerDiskDeleteParams>(k);
    return api_->ServerDiskDelete(c, server, disk, &p, r);
  });
}

std::pair<std::set<std::string>, base::Error> Client::DiskSlots(const base::Context& ctx, int64_t server) {
  auto [disks, err] = DiskList(ctx, server);
  if (!err.ok()) return {{}, err};
  std::set<std::string> slots;
  for (const auto& d : disks) slots.insert(d.Id);
  return {std::move(slots), base::Error()};
}

std::pair<std::vector<klapi::Disk>, base::Error> Client::NewDiskSlots(const base::Context& ctx, int64_t server,
                                                                      const std::set<std::string>* before) {
  auto [disks, err] = DiskList(ctx, server);
  if (!err.ok()) return {{}, err};
  std::vector<klapi::Disk> fresh;
  for (auto& d : disks) {
    if (!d.IsSystem && (before == nullptr || before->count(d.Id) == 0)) fresh.push_back(std::move(d));
  }
  std::stable_sort(fresh.begin(), fresh.end(), [](const klapi::Disk& a, const klapi::Disk& b) { return a.Id < b.Id; });
  return {std::move(fresh), base::Error()};
}

}  // namespace klclient
