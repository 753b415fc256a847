// kalvora_project_backup_policy: the backup default of the project of the
// provider configuration. A project always has exactly one default, which can
// be neither created nor deleted: Create and Update write it, Delete only
// forgets it.
#pragma once

#include <memory>
#include <optional>

#include "base/clock.h"
#include "base/context.h"
#include "internal/klapi/records.h"
#include "internal/klclient/client.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/types.h"

namespace provider {

struct projectBackupModel {
  framework::types::Bool Enabled;

  template <class B>
  void Bind(B& b) {
    b("enabled", Enabled);
  }
};

// The pause between write attempts while the platform answers that the
// default did not reach every server.
inline constexpr base::Duration kProjectBackupRetryDelay = std::chrono::seconds(5);
inline constexpr int kProjectBackupAttempts = 3;

std::unique_ptr<framework::Resource> NewProjectBackupResource();

// Writes the default, repeating the write (each with its own idempotency key)
// while the platform answers backup_policy_apply_failed, at most
// kProjectBackupAttempts times with kProjectBackupRetryDelay between them.
// The answer on success; otherwise nullopt and one error diagnostic. The
// caller holds the backup-write lock.
std::optional<klapi::ProjectBackupPolicy> writeProjectBackupDefault(const base::Context& ctx, klclient::Client& client,
                                                                    bool enabled, framework::Diagnostics& diags);

}  // namespace provider
