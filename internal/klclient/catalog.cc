// Typed operations of the catalogue, SSH keys, backup policies and the
// current project.
#include "internal/klclient/ops.h"

namespace klclient {

using klapi::HttpResponse;
using Key = std::optional<std::string>;

// Reads run through the call loop, which may resend. The lambda therefore builds each attempt from
// the attempt's context `c`, not the caller's `ctx`. Reads pass no params object and carry no
// idempotency key.
base::Result<klapi::BackupPolicy> Client::BackupPolicyGet(const base::Context& ctx, int64_t id) {
  return ops::Read<klapi::BackupPolicy>(ctx, *loop_, [&](const base::Context& c, HttpResponse* r) {
    return api_->ServerBackupPolicyGet(c, id, nullptr, r);
  });
}

base::Result<klapi::BackupPolicy> Client::BackupPolicySet(
    const base::Context& ctx, int64_t id, bool enabled,
    const std::optional<std::vector<klapi::ServerBackupPolicySetJSONBodyDays>>& days, std::optional<int64_t> hour,
    std::optional<int64_t> minute, const std::optional<std::vector<std::string>>& times) {
  // A given list is sent even when empty; an absent one is left out.
  klapi::ServerBackupPolicySetJSONRequestBody b;
  b.Enabled = enabled;
  b.Days = days;
  b.Hour = hour;
  b.Minute = minute;
  b.Times = times;
  // The body is built once, outside the lambda, so every resend carries the same fields. Only the
  // keyed params are rebuilt per attempt from `k`, which the header says stays one key per call
  // across resends.
  return ops::Write<klapi::BackupPolicy>(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::ServerBackupPolicySetParams>(k);
    return api_->ServerBackupPolicySet(c, id, &p, b, r);
  });
}

// The request names no project. The project comes from the Kalvora-Project header, which
// RequestStamp::Apply adds only when the client's project is above 0.
base::Result<klapi::ProjectBackupPolicy> Client::ProjectBackupPolicyGet(const base::Context& ctx) {
  return ops::Read<klapi::ProjectBackupPolicy>(ctx, *loop_, [&](const base::Context& c, HttpResponse* r) {
    return api_->ProjectBackupPolicyGet(c, nullptr, r);
  });
}

base::Result<klapi::ProjectBackupPolicy> Client::ProjectBackupPolicySet(const base::Context& ctx, bool enabled) {
  klapi::ProjectBackupPolicySetJSONRequestBody b;
  b.Enabled = enabled;
  // Same shape as BackupPolicySet. The lambda captures `b` by reference, which holds because the
  // loop runs within this call.
  return ops::Write<klapi::ProjectBackupPolicy>(ctx, *loop_,
                                                [&](const base::Context& c, const Key& k, HttpResponse* r) {
                                                  auto p = ops::Keyed<klapi::ProjectBackupPolicySetParams>(k);
                                                  return api_->ProjectBackupPolicySet(c, &p, b, r);
                                                });
}

// Uncached. ServerTypeListOnce wraps it and keeps the first result, failure included, for the
// client's lifetime.
base::Result<std::vector<klapi::ServerType>> Client::ServerTypeList(const base::Context& ctx) {
  return ops::Read<std::vector<klapi::ServerType>>(
      ctx, *loop_, [&](const base::Context& c, HttpResponse* r) { return api_->ServerTypeList(c, nullptr, r); });
}

// ImageListOnce and PricingGetOnce cache this and PricingGet per serverType id, holding
// catalog_.mu across the fetch.
base::Result<std::vector<klapi::Image>> Client::ImageList(const base::Context& ctx, int64_t serverType) {
  return ops::Read<std::vector<klapi::Image>>(ctx, *loop_, [&](const base::Context& c, HttpResponse* r) {
    return api_->ServerTypeImageList(c, serverType, nullptr, r);
  });
}

base::Result<klapi::Pricing> Client::PricingGet(const base::Context& ctx, int64_t serverType) {
  return ops::Read<klapi::Pricing>(ctx, *loop_, [&](const base::Context& c, HttpResponse* r) {
    return api_->ServerTypePricingGet(c, serverType, nullptr, r);
  });
}

base::Result<klapi::ServerTypeHosts> Client::HostList(const base::Context& ctx, int64_t serverType,
                                                      const HostOrder& order) {
  // Only what the order gives: a zero or empty field never reaches the query.
  klapi::ServerTypeHostListParams p;
  // For example, an order of Cores 4, MemoryMB 8192 and Gpus 0 with empty strings sends only cores
  // and memory_mb-style fields. Gpus, GpuModel, DiskGb and DiskType stay unset.
  if (!order.GpuModel.empty()) p.GpuModel = order.GpuModel;
  if (order.Gpus > 0) p.Gpus = order.Gpus;
  if (order.Cores > 0) p.Cores = order.Cores;
  if (order.MemoryMB > 0) p.MemoryMb = order.MemoryMB;
  if (order.DiskGB > 0) p.DiskGb = order.DiskGB;
  // The text is cast to the generated disk-type type as given. Nothing here checks it against
  // known values.
  if (!order.DiskType.empty()) p.DiskType = klapi::ServerTypeHostListParamsDiskType(order.DiskType);
  return ops::Read<klapi::ServerTypeHosts>(ctx, *loop_, [&](const base::Context& c, HttpResponse* r) {
    return api_->ServerTypeHostList(c, serverType, &p, r);
  });
}

// Subject to the same project header as ProjectBackupPolicyGet.
base::Result<klapi::Project> Client::ProjectGet(const base::Context& ctx) {
  return ops::Read<klapi::Project>(
      ctx, *loop_, [&](const base::Context& c, HttpResponse* r) { return api_->ProjectGet(c, nullptr, r); });
}

base::Result<klapi::SshKey> Client::SshKeyGet(const base::Context& ctx, int64_t id) {
  return ops::Read<klapi::SshKey>(
      ctx, *loop_, [&](const base::Context& c, HttpResponse* r) { return api_->SshKeyGet(c, id, nullptr, r); });
}

base::Result<SshKeyAdded> Client::SshKeyAdd(const base::Context& ctx, const std::string& name,
                                            const std::string& publicKey) {
  klapi::SshKeyAddJSONRequestBody b;
  b.Name = name;
  b.PublicKey = publicKey;
  // The envelope, unlike Write, keeps the HTTP status, which the created flag below needs.
  auto env = ops::WriteEnvelope<klapi::SshKey>(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::SshKeyAddParams>(k);
    return api_->SshKeyAdd(c, &p, b, r);
  });
  // On failure only the error comes back, so no key record or created flag is set.
  if (!env.ok()) return std::move(env).error();
  // Any other success means the platform handed back an existing key.
  return SshKeyAdded{std::move(env->Data), env->Status == 201};
}

base::Error Client::SshKeyDelete(const base::Context& ctx, int64_t id) {
  // WriteOnly returns just the error. Whatever body the delete answers with is not returned to the
  // caller.
  return ops::WriteOnly(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::SshKeyDeleteParams>(k);
    return api_->SshKeyDelete(c, id, &p, r);
  });
}

}  // namespace klclient
