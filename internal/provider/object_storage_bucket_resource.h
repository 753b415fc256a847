// kalvora_object_storage_bucket: one bucket of the object storage project of
// the provider configuration.
#pragma once

#include <memory>

#include "internal/klapi/records.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/types.h"

namespace provider {

struct bucketModel {
  framework::types::String ID;
  framework::types::String Name;
  framework::types::Bool ObjectLock;
  framework::types::String Versioning;
  framework::types::String CreatedAt;

  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("name", Name);
    b("object_lock", ObjectLock);
    b("versioning", Versioning);
    b("created_at", CreatedAt);
  }
};

// Writes a bucket record into the model; every field it writes is known or
// null (an empty versioning text is null).
void fillBucket(bucketModel& m, const klapi::ObjectStorageBucket& b);

std::unique_ptr<framework::Resource> NewBucketResource();

}  // namespace provider
