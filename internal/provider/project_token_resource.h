// kalvora_project_token: one key of one project, issued and revoked with an
// account key. A key cannot be changed on the platform: what it would need to
// change replaces the key, and its secret is kept from the issue answer.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <set>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "internal/klclient/client.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/types.h"

namespace provider {

struct projectTokenModel {
  framework::types::Int64 ID;
  framework::types::Int64 ProjectID;
  framework::types::String Name;
  framework::types::String Scope;
  framework::types::Int64 ExpiresInDays;
  framework::types::String Secret;
  framework::types::String Prefix;
  framework::types::String Status;
  framework::types::String CreatedAt;
  framework::types::String ExpiresAt;

  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("project_id", ProjectID);
    b("name", Name);
    b("scope", Scope);
    b("expires_in_days", ExpiresInDays);
    b("secret", Secret);
    b("prefix", Prefix);
    b("status", Status);
    b("created_at", CreatedAt);
    b("expires_at", ExpiresAt);
  }
};

// Writes a key record into the model: never the secret (an unknown secret
// becomes null), never project_id or expires_in_days.
void fillProjectToken(projectTokenModel& m, const klclient::ProjectToken& t);

// "<project ID>,<key ID>", both positive, white space around each allowed.
struct ProjectTokenImportID {
  int64_t project_id = 0;
  int64_t token_id = 0;
};
std::optional<ProjectTokenImportID> parseProjectTokenImportID(const std::string& id);

// The ids of the project's keys.
base::Result<std::set<int64_t>> tokenIDs(const base::Context& ctx, klclient::Client& client, int64_t projectID);

// The first listed key that is new since `before`, active, and named `name`
// once both are trimmed; none when the listing fails.
std::optional<klclient::ProjectToken> findNewToken(const base::Context& ctx, klclient::Client& client,
                                                   int64_t projectID, const std::string& name,
                                                   const std::set<int64_t>& before);

std::unique_ptr<framework::Resource> NewProjectTokenResource();

}  // namespace provider
