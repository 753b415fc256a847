// In-place change of kalvora_server: one kind of change at a time, in a
// fixed order (planned stop, rename, plan change or resize, labels, power),
// each awaited, with the state written once at the end. A failure writes no
// state: what the platform already changed is picked up by the next read.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/context.h"
#include "internal/klapi/records.h"
#include "internal/klclient/client.h"
#include "internal/provider/server_model.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/resource.h"

namespace provider {

// How long the restart of a server stopped for a failed change may take; it
// runs detached from Terraform's stop request.
inline constexpr base::Duration kRestoreTimeout = std::chrono::minutes(5);

// The whole Update on the bounded context: changes the server from `state`
// to `plan` and writes the state.
void updateServer(const base::Context& ctx, klclient::Client& client, serverModel& plan, const serverModel& state,
                  const serverModel& config, framework::UpdateResponse& resp);

struct tagChanges {
  std::vector<std::string> add;
  std::vector<std::string> remove;
};
// Removal compares case-insensitively (the platform does), addition exactly
// (sending a label rewrites its spelling).
tagChanges tagDelta(const std::vector<std::string>& wanted, const std::vector<std::string>& current);

// Refuses a planned system disk below the platform's current size.
bool checkDiskShrink(const serverModel& plan, const klapi::Server& rec, framework::Diagnostics& diags);
// The errors of a list as "summary: detail" joined by "; ".
std::string diagText(const framework::Diagnostics& diags);

// Steps of the update, exposed for their tests.
// What updateName did.
enum class RenameOutcome {
  kUnchanged,  // the plan asks for no other name
  kRenamed,
  kFailed,  // `diags` holds why
};
// Renames the server when the plan asks for another name.
RenameOutcome updateName(const base::Context& ctx, klclient::Client& client, int64_t id, const serverModel& plan,
                         const serverModel& state, framework::Diagnostics& diags);
bool updateSize(const base::Context& ctx, klclient::Client& client, int64_t id, const serverModel& plan,
                const serverModel& state, const klapi::Server* before, framework::Diagnostics& diags);
bool changePlan(const base::Context& ctx, klclient::Client& client, int64_t id, const serverModel& plan,
                framework::Diagnostics& diags);
void restoreAfterFailure(const base::Context& ctx, klclient::Client& client, int64_t id, framework::Diagnostics& diags);
bool updateTags(const base::Context& ctx, klclient::Client& client, int64_t id, const serverModel& plan,
                const serverModel& state, framework::Diagnostics& diags);

}  // namespace provider
