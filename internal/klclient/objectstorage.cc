// Typed operations of object storage. No envelope is handed out, so a task
// or saved flag in these answers never reaches the caller. Every write is
// keyed.
#include "internal/klclient/ops.h"

namespace klclient {

using klapi::HttpResponse;
using Key = std::optional<std::string>;

// Reads the project's object storage. An empty 200 answer decodes to an empty record.
base::Result<klapi::ObjectStorage> Client::ObjectStorageGet(const base::Context& ctx) {
  return ops::Read<klapi::ObjectStorage>(
      ctx, *loop_, [&](const base::Context& c, HttpResponse* r) { return api_->ObjectStorageGet(c, r); });
}

// reservedTB goes out as given, so 0 is sent as {"reserved_tb":0}. Write keeps only the decoded
// data.
base::Result<klapi::ObjectStorage> Client::ObjectStorageReserve(const base::Context& ctx, int64_t reservedTB) {
  klapi::ObjectStorageSetJSONRequestBody b;
  b.ReservedTb = reservedTB;
  return ops::Write<klapi::ObjectStorage>(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::ObjectStorageSetParams>(k);
    return api_->ObjectStorageSet(c, &p, b, r);
  });
}

// Lists the buckets. An error is passed on as is.
base::Result<std::vector<klapi::ObjectStorageBucket>> Client::ObjectStorageBucketList(const base::Context& ctx) {
  return ops::Read<std::vector<klapi::ObjectStorageBucket>>(
      ctx, *loop_, [&](const base::Context& c, HttpResponse* r) { return api_->ObjectStorageBucketList(c, r); });
}

// The name is part of the path: "a b/c" is sent as a%20b%2Fc. An empty name, "." or ".." fails
// without any request being made.
base::Result<klapi::ObjectStorageBucket> Client::ObjectStorageBucketGet(const base::Context& ctx,
                                                                        const std::string& name) {
  return ops::Read<klapi::ObjectStorageBucket>(
      ctx, *loop_, [&](const base::Context& c, HttpResponse* r) { return api_->ObjectStorageBucketGet(c, name, r); });
}

// Sends the name and the lock flag, so a false lock shows up in the body as object_lock:false.
base::Result<klapi::ObjectStorageBucket> Client::ObjectStorageBucketCreate(const base::Context& ctx,
                                                                           const std::string& name, bool objectLock) {
  klapi::ObjectStorageBucketCreateJSONRequestBody b;
  b.Name = name;
  b.ObjectLock = objectLock;  // always sent, false too
  return ops::Write<klapi::ObjectStorageBucket>(ctx, *loop_,
                                                [&](const base::Context& c, const Key& k, HttpResponse* r) {
                                                  auto p = ops::Keyed<klapi::ObjectStorageBucketCreateParams>(k);
                                                  return api_->ObjectStorageBucketCreate(c, &p, b, r);
                                                });
}

// The answer body is never decoded, so a 204 with no body, or any other body, succeeds on its
// status alone.
base::Error Client::ObjectStorageBucketDelete(const base::Context& ctx, const std::string& name) {
  return ops::WriteOnly(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::ObjectStorageBucketDeleteParams>(k);
    return api_->ObjectStorageBucketDelete(c, name, &p, r);
  });
}

// Lists the access keys.
base::Result<std::vector<klapi::ObjectStorageAccessKey>> Client::ObjectStorageAccessKeyList(const base::Context& ctx) {
  return ops::Read<std::vector<klapi::ObjectStorageAccessKey>>(
      ctx, *loop_, [&](const base::Context& c, HttpResponse* r) { return api_->ObjectStorageAccessKeyList(c, r); });
}

// Reads one access key by its id.
base::Result<klapi::ObjectStorageAccessKey> Client::ObjectStorageAccessKeyGet(const base::Context& ctx,
                                                                              const std::string& id) {
  return ops::Read<klapi::ObjectStorageAccessKey>(
      ctx, *loop_, [&](const base::Context& c, HttpResponse* r) { return api_->ObjectStorageAccessKeyGet(c, id, r); });
}

// The answer carries the secret. Only the decoded record is returned.
base::Result<klapi::ObjectStorageAccessKeyWithSecret> Client::ObjectStorageAccessKeyCreate(const base::Context& ctx) {
  // A POST without a body and without Content-Type, but with a key.
  return ops::Write<klapi::ObjectStorageAccessKeyWithSecret>(
      ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
        auto p = ops::Keyed<klapi::ObjectStorageAccessKeyCreateParams>(k);
        return api_->ObjectStorageAccessKeyCreate(c, &p, r);
      });
}

// A keyed delete by id. Only the error is returned.
base::Error Client::ObjectStorageAccessKeyDelete(const base::Context& ctx, const std::string& id) {
  return ops::WriteOnly(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::ObjectStorageAccessKeyDeleteParams>(k);
    return api_->ObjectStorageAccessKeyDelete(c, id, &p, r);
  });
}

// Reads one service account by its name.
base::Result<klapi::ObjectStorageServiceAccount> Client::ObjectStorageServiceAccountGet(const base::Context& ctx,
                                                                                        const std::string& name) {
  return ops::Read<klapi::ObjectStorageServiceAccount>(ctx, *loop_, [&](const base::Context& c, HttpResponse* r) {
    return api_->ObjectStorageServiceAccountGet(c, name, r);
  });
}

// The name, bucket and access text go out as given, and the created record, not an envelope, is
// returned.
base::Result<klapi::ObjectStorageServiceAccountCreated> Client::ObjectStorageServiceAccountCreate(
    const base::Context& ctx, const std::string& name, const std::string& bucket, const std::string& access) {
  klapi::ObjectStorageServiceAccountCreateJSONRequestBody b;
  b.Access = access;
  b.Bucket = bucket;
  b.Name = name;
  return ops::Write<klapi::ObjectStorageServiceAccountCreated>(
      ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
        auto p = ops::Keyed<klapi::ObjectStorageServiceAccountCreateParams>(k);
        return api_->ObjectStorageServiceAccountCreate(c, &p, b, r);
      });
}

// A keyed delete by name. Its answer body is not decoded.
base::Error Client::ObjectStorageServiceAccountDelete(const base::Context& ctx, const std::string& name) {
  return ops::WriteOnly(ctx, *loop_, [&](const base::Context& c, const Key& k, HttpResponse* r) {
    auto p = ops::Keyed<klapi::ObjectStorageServiceAccountDeleteParams>(k);
    return api_->ObjectStorageServiceAccountDelete(c, name, &p, r);
  });
}

}  // namespace klclient
