// kalvora_object_storage_service_account: an S3 key of the object storage
// project of the provider configuration, limited to one bucket. Its secret
// enters state only from the answer that created it.
#pragma once

#include <memory>

#include "internal/klapi/records.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/types.h"

namespace provider {

struct serviceAccountModel {
  framework::types::String ID;
  framework::types::String Name;
  framework::types::String Bucket;
  framework::types::String Access;
  framework::types::String AccessKeyID;
  framework::types::String SecretAccessKey;
  framework::types::String CreatedAt;

  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("name", Name);
    b("bucket", Bucket);
    b("access", Access);
    b("access_key_id", AccessKeyID);
    b("secret_access_key", SecretAccessKey);
    b("created_at", CreatedAt);
  }
};

// Writes a service account record into the model, never the secret. Returns
// false, leaving `access` as it was, when the record names no access level.
bool fillServiceAccount(serviceAccountModel& m, const klapi::ObjectStorageServiceAccount& a);

std::unique_ptr<framework::Resource> NewServiceAccountResource();

}  // namespace provider
