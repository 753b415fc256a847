// kalvora_object_storage_access_key: an S3 key of the object storage project
// of the provider configuration, good for every bucket. Its secret enters
// state only from the answer that created it.
#pragma once

#include <memory>

#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/types.h"

namespace provider {

struct accessKeyModel {
  framework::types::String ID;
  framework::types::String AccessKeyID;
  framework::types::Bool Active;
  framework::types::String SecretAccessKey;

  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("access_key_id", AccessKeyID);
    b("active", Active);
    b("secret_access_key", SecretAccessKey);
  }
};

std::unique_ptr<framework::Resource> NewAccessKeyResource();

}  // namespace provider
