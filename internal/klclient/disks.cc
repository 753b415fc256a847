// Typed operations of a server's data disks.
#include <algorithm>

#include "internal/klclient/ops.h"

namespace klclient {

using ops::Path;
using ops::Make;
using ops::Request;
using ops::WithBody;

namespace {

Path DisksPath(int64_t server) { return Path("/servers/").id(server).lit("/disks"); }


}  // namespace

std::pair<std::vector<klapi::Disk>, base::Error> Client::DiskList(const base::Context& ctx, int64_t server) {
  return dataOf(readInto<std::vector<klapi::Disk>>(ctx, *this, ops::Send(*this, Make("GET", DisksPath(server)))));
}

std::pair<klapi::Disk, base::Error> Client::DiskGet(const base::Context& ctx, int64_t server, const std::string& disk) {
  return dataOf(readInto<klapi::Disk>(ctx, *this, ops::Send(*this, Make("GET", DisksPath(server).lit("/").seg(disk)))));
}

std::pair<Envelope<RawJSON>, base::Error> Client::DiskCreate(const base::Context& ctx, int64_t server, int64_t sizeGB) {
  klapi::ServerDiskCreateJSONRequestBody b;
  b.SizeGb = sizeGB;
  auto [json, err] = ops::Marshal(b);
  if (!err.ok()) return {Envelope<RawJSON>{}, err};
  return envelopeOf(writeInto<RawJSON>(ctx, *this, ops::SendKeyed(*this, Make("POST", DisksPath(server), json))));
}

std::pair<Envelope<klapi::Disk>, base::Error> Client::DiskExtend(const base::Context& ctx, int64_t server,
                                                                 const std::string& disk, int64_t sizeGB) {
  klapi::ServerDiskUpdateJSONRequestBody b;
  b.SizeGb = sizeGB;
  auto [json, err] = ops::Marshal(b);
  if (!err.ok()) return {Envelope<klapi::Disk>{}, err};
  return envelopeOf(writeInto<klapi::Disk>(
      ctx, *this, ops::SendKeyed(*this, Make("PATCH", DisksPath(server).lit("/").seg(disk), json))));
}

std::pair<Envelope<klapi::DiskDeleted>, base::Error> Client::DiskDelete(const base::Context& ctx, int64_t server,
                                                                        const std::string& disk) {
  return envelopeOf(writeInto<klapi::DiskDeleted>(
      ctx, *this, ops::SendKeyed(*this, Make("DELETE", DisksPath(server).lit("/").seg(disk)))));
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
