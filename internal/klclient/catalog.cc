// Typed operations of the catalogue, SSH keys, backup policies and the
// current project.
#include "internal/klclient/ops.h"

namespace klclient {

using ops::Path;
using ops::Make;
using ops::Request;
using ops::WithBody;

namespace {

Request Get(Path p) {
  Request r;
  r.path = std::move(p);
  return r;
}


}  // namespace

std::pair<klapi::BackupPolicy, base::Error> Client::BackupPolicyGet(const base::Context& ctx, int64_t id) {
  return dataOf(readInto<klapi::BackupPolicy>(ctx, *this, ops::Send(*this, Get(Path("/servers/").id(id).lit("/backup-policy")))));
}

std::pair<klapi::BackupPolicy, base::Error> Client::BackupPolicySet(
    const base::Context& ctx, int64_t id, bool enabled,
    const std::optional<std::vector<klapi::ServerBackupPolicySetJSONBodyDays>>& days, std::optional<int64_t> hour,
    std::optional<int64_t> minute, const std::optional<std::vector<std::string>>& times) {
  klapi::ServerBackupPolicySetJSONRequestBody b;
  b.Enabled = enabled;
  b.Days = days;
  b.Hour = hour;
  b.Minute = minute;
  b.Times = times;
  auto [req, err] = WithBody("PUT", Path("/servers/").id(id).lit("/backup-policy"), b);
  if (!err.ok()) return {klapi::BackupPolicy{}, err};
  return dataOf(writeInto<klapi::BackupPolicy>(ctx, *this, ops::SendKeyed(*this, std::move(req))));
}

std::pair<klapi::ProjectBackupPolicy, base::Error> Client::ProjectBackupPolicyGet(const base::Context& ctx) {
  return dataOf(readInto<klapi::ProjectBackupPolicy>(ctx, *this, ops::Send(*this, Get(Path("/project/backup-policy")))));
}

std::pair<klapi::ProjectBackupPolicy, base::Error> Client::ProjectBackupPolicySet(const base::Context& ctx,
                                                                                  bool enabled) {
  klapi::ProjectBackupPolicySetJSONRequestBody b;
  b.Enabled = enabled;
  auto [req, err] = WithBody("PUT", Path("/project/backup-policy"), b);
  if (!err.ok()) return {klapi::ProjectBackupPolicy{}, err};
  return dataOf(writeInto<klapi::ProjectBackupPolicy>(ctx, *this, ops::SendKeyed(*this, std::move(req))));
}

std::pair<std::vector<klapi::ServerType>, base::Error> Client::ServerTypeList(const base::Context& ctx) {
  return dataOf(readInto<std::vector<klapi::ServerType>>(ctx, *this, ops::Send(*this, Get(Path("/server-types")))));
}

std::pair<std::vector<klapi::Image>, base::Error> Client::ImageList(const base::Context& ctx, int64_t serverType) {
  return dataOf(readInto<std::vector<klapi::Image>>(
      ctx, *this, ops::Send(*this, Get(Path("/server-types/").id(serverType).lit("/images")))));
}

std::pair<klapi::Pricing, base::Error> Client::PricingGet(const base::Context& ctx, int64_t serverType) {
  return dataOf(
      readInto<klapi::Pricing>(ctx, *this, ops::Send(*this, Get(Path("/server-types/").id(serverType).lit("/pricing")))));
}

std::pair<klapi::ServerTypeHosts, base::Error> Client::HostList(const base::Context& ctx, int64_t serverType,
                                                                const HostOrder& order) {
  Request r = Get(Path("/server-types/").id(serverType).lit("/hosts"));
  // Only what the order gives: a zero or empty field never reaches the query.
  if (!order.GpuModel.empty()) r.query.emplace_back("gpu_model", order.GpuModel);
  if (order.Gpus > 0) r.query.emplace_back("gpus", std::to_string(order.Gpus));
  if (order.Cores > 0) r.query.emplace_back("cores", std::to_string(order.Cores));
  if (order.MemoryMB > 0) r.query.emplace_back("memory_mb", std::to_string(order.MemoryMB));
  if (order.DiskGB > 0) r.query.emplace_back("disk_gb", std::to_string(order.DiskGB));
  if (!order.DiskType.empty()) r.query.emplace_back("disk_type", order.DiskType);
  return dataOf(readInto<klapi::ServerTypeHosts>(ctx, *this, ops::Send(*this, std::move(r))));
}

std::pair<klapi::Project, base::Error> Client::ProjectGet(const base::Context& ctx) {
  return dataOf(readInto<klapi::Project>(ctx, *this, ops::Send(*this, Get(Path("/project")))));
}

std::pair<std::vector<klapi::SshKey>, base::Error> Client::SshKeyList(const base::Context& ctx) {
  return dataOf(readInto<std::vector<klapi::SshKey>>(ctx, *this, ops::Send(*this, Get(Path("/ssh-keys")))));
}

std::pair<klapi::SshKey, base::Error> Client::SshKeyGet(const base::Context& ctx, int64_t id) {
  return dataOf(readInto<klapi::SshKey>(ctx, *this, ops::Send(*this, Get(Path("/ssh-keys/").id(id)))));
}

std::tuple<klapi::SshKey, bool, base::Error> Client::SshKeyAdd(const base::Context& ctx, const std::string& name,
                                                               const std::string& publicKey) {
  klapi::SshKeyAddJSONRequestBody b;
  b.Name = name;
  b.PublicKey = publicKey;
  auto [req, err] = WithBody("POST", Path("/ssh-keys"), b);
  if (!err.ok()) return {klapi::SshKey{}, false, err};
  auto [env, werr] = envelopeOf(writeInto<klapi::SshKey>(ctx, *this, ops::SendKeyed(*this, std::move(req))));
  if (!werr.ok()) return {klapi::SshKey{}, false, werr};
  // Any other success means the platform handed back an existing key.
  return {std::move(env.Data), env.Status == 201, base::Error()};
}

base::Error Client::SshKeyDelete(const base::Context& ctx, int64_t id) {
  Request r;
  r.method = "DELETE";
  r.path = Path("/ssh-keys/").id(id);
  return ops::WriteOnly(ctx, *this, std::move(r));
}

}  // namespace klclient
