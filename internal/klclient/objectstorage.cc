// Typed operations of object storage. No envelope is handed out, so a task
// or saved flag in these answers never reaches the caller.
#include "internal/klclient/ops.h"

namespace klclient {

using ops::Make;
using ops::Path;

namespace {

Path OS(std::string_view rest = "") { return Path("/object-storage").lit(rest); }

}  // namespace

std::pair<klapi::ObjectStorage, base::Error> Client::ObjectStorageGet(const base::Context& ctx) {
  return ops::ReadData<klapi::ObjectStorage>(ctx, *this, Make("GET", OS()));
}

std::pair<klapi::ObjectStorage, base::Error> Client::ObjectStorageReserve(const base::Context& ctx,
                                                                          int64_t reservedTB) {
  klapi::ObjectStorageSetJSONRequestBody b;
  b.ReservedTb = reservedTB;
  return ops::WriteData<klapi::ObjectStorage>(ctx, *this, ops::WithBody("PUT", OS(), b));
}

std::pair<std::vector<klapi::ObjectStorageBucket>, base::Error> Client::ObjectStorageBucketList(
    const base::Context& ctx) {
  return ops::ReadData<std::vector<klapi::ObjectStorageBucket>>(ctx, *this, Make("GET", OS("/buckets")));
}

std::pair<klapi::ObjectStorageBucket, base::Error> Client::ObjectStorageBucketGet(const base::Context& ctx,
                                                                                  const std::string& name) {
  return ops::ReadData<klapi::ObjectStorageBucket>(ctx, *this, Make("GET", OS("/buckets/").seg(name)));
}

std::pair<klapi::ObjectStorageBucket, base::Error> Client::ObjectStorageBucketCreate(const base::Context& ctx,
                                                                                     const std::string& name,
                                                                                     bool objectLock) {
  klapi::ObjectStorageBucketCreateJSONRequestBody b;
  b.Name = name;
  b.ObjectLock = objectLock;  // always sent, false too
  return ops::WriteData<klapi::ObjectStorageBucket>(ctx, *this, ops::WithBody("POST", OS("/buckets"), b));
}

base::Error Client::ObjectStorageBucketDelete(const base::Context& ctx, const std::string& name) {
  return ops::WriteOnly(ctx, *this, Make("DELETE", OS("/buckets/").seg(name)));
}

std::pair<std::vector<klapi::ObjectStorageAccessKey>, base::Error> Client::ObjectStorageAccessKeyList(
    const base::Context& ctx) {
  return ops::ReadData<std::vector<klapi::ObjectStorageAccessKey>>(ctx, *this, Make("GET", OS("/access-keys")));
}

std::pair<klapi::ObjectStorageAccessKey, base::Error> Client::ObjectStorageAccessKeyGet(const base::Context& ctx,
                                                                                        const std::string& id) {
  return ops::ReadData<klapi::ObjectStorageAccessKey>(ctx, *this, Make("GET", OS("/access-keys/").seg(id)));
}

std::pair<klapi::ObjectStorageAccessKeyWithSecret, base::Error> Client::ObjectStorageAccessKeyCreate(
    const base::Context& ctx) {
  // A POST without a body and without Content-Type, but with a key.
  return ops::WriteData<klapi::ObjectStorageAccessKeyWithSecret>(ctx, *this, ops::NoBody("POST", OS("/access-keys")));
}

base::Error Client::ObjectStorageAccessKeyDelete(const base::Context& ctx, const std::string& id) {
  return ops::WriteOnly(ctx, *this, Make("DELETE", OS("/access-keys/").seg(id)));
}

std::pair<std::vector<klapi::ObjectStorageServiceAccount>, base::Error> Client::ObjectStorageServiceAccountList(
    const base::Context& ctx) {
  return ops::ReadData<std::vector<klapi::ObjectStorageServiceAccount>>(ctx, *this,
                                                                         Make("GET", OS("/service-accounts")));
}

std::pair<klapi::ObjectStorageServiceAccount, base::Error> Client::ObjectStorageServiceAccountGet(
    const base::Context& ctx, const std::string& name) {
  return ops::ReadData<klapi::ObjectStorageServiceAccount>(ctx, *this, Make("GET", OS("/service-accounts/").seg(name)));
}

std::pair<klapi::ObjectStorageServiceAccountCreated, base::Error> Client::ObjectStorageServiceAccountCreate(
    const base::Context& ctx, const std::string& name, const std::string& bucket, const std::string& access) {
  klapi::ObjectStorageServiceAccountCreateJSONRequestBody b;
  b.Access = access;
  b.Bucket = bucket;
  b.Name = name;
  return ops::WriteData<klapi::ObjectStorageServiceAccountCreated>(ctx, *this,
                                                                   ops::WithBody("POST", OS("/service-accounts"), b));
}

base::Error Client::ObjectStorageServiceAccountDelete(const base::Context& ctx, const std::string& name) {
  return ops::WriteOnly(ctx, *this, Make("DELETE", OS("/service-accounts/").seg(name)));
}

}  // namespace klclient
