// kalvora_ssh_key: one public SSH key in the account's key pool.
#pragma once

#include <memory>

#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/types.h"

namespace provider {

struct sshKeyModel {
  framework::types::Int64 ID;
  framework::types::String Name;
  framework::types::String PublicKey;

  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("name", Name);
    b("public_key", PublicKey);
  }
};

std::unique_ptr<framework::Resource> NewSSHKeyResource();

}  // namespace provider
