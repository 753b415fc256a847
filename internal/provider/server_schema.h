// The Terraform schema of kalvora_server and the element check of
// ssh_public_keys.
#pragma once

#include <string>
#include <string_view>

#include "tfplugin/framework/schema.h"

namespace provider {

// The schema, built afresh on every call.
framework::Schema serverSchema();

// One OpenSSH public key line. The value may be a secret and is never quoted.
class sshPublicKeyLineValidator : public framework::Validator {
 public:
  std::string Description() const override;
  void Validate(const framework::ValidatorRequest& req, framework::ValidatorResponse& resp) const override;
};

// The line check: valid UTF-8, no control or separator characters, and no
// ": " or trailing ":" in the comment (cloud-init would read a field name).
bool sshKeyCommentOk(std::string_view line);

}  // namespace provider
