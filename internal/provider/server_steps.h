// The steps every operation of kalvora_server shares: waiting for the server
// to settle, power, the search for servers of the same name, the `renamed`
// mark that keeps a new name over a stale read, the addresses the model
// records, and the comparison of plan and state that both the plan check and
// the update make. Create, Read, Update, Delete and the plan check include
// this unit; it includes none of them.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/klapi/records.h"
#include "internal/klclient/client.h"
#include "internal/provider/server_model.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/privatestate.h"
#include "tfplugin/framework/types.h"
#include "tfplugin/framework/values.h"

namespace provider {

// ---- settling and power

// Waits for the task and for the server to settle; a final status "error" is
// an error. Returns the settled record, or nothing once `diags` holds why not.
std::optional<klapi::Server> settle(const base::Context& ctx, klclient::Client& client,
                                    const std::optional<klapi::Task>& task, int64_t id, framework::Diagnostics& diags);
// Adds the planned labels, then brings the power to the planned `started`.
bool applyPowerAndTags(const base::Context& ctx, klclient::Client& client, const framework::types::Bool& started,
                       const framework::Value& tags, const klapi::Server& settled, framework::Diagnostics& diags);
// Powers the server on or off when the record shows another power than wanted.
bool applyPower(const base::Context& ctx, klclient::Client& client, int64_t id, const framework::types::Bool& started,
                const klapi::Server* rec, framework::Diagnostics& diags);
// What powerStep did.
enum class PowerOutcome {
  kRefused,     // the platform did not take the action; `diags` holds why
  kUnfinished,  // taken, but not seen through; the power may have changed
  kDone,
};
// One power action ("power-on" or "power-off") and the waits for it.
PowerOutcome powerStep(const base::Context& ctx, klclient::Client& client, int64_t id, const std::string& action,
                       bool wantOn, framework::Diagnostics& diags);
// Servers of the list whose name equals `name` ignoring case, not in `skip`.
std::vector<klapi::Server> sameNameServers(const std::vector<klapi::Server>& list, const std::string& name,
                                           const klclient::IDSet& skip);
// "server 7" or "servers 7, 9".
std::string serverIDList(const std::vector<klapi::Server>& servers);

// ---- the `renamed` mark

inline constexpr std::string_view kRenamedKey = "renamed";
// How long a new name is trusted over a stale read of the old one.
inline constexpr base::Duration kRenameGrace = std::chrono::seconds(150);

// Writes `renamed` = {name, until: now + 150 s}.
framework::Diagnostics markRenamed(framework::PrivateState& priv, const std::string& name, base::WallTime now);

struct staleReadResult {
  std::string name;  // the name to keep in state
  bool clearMark = false;
};
// The name to keep after a read that reports `platformName`, given the raw
// `renamed` value (absent when there is none).
staleReadResult nameAfterStaleRead(const std::string& platformName, const std::optional<std::string>& mark,
                                   base::WallTime now);

// After a read that reports `platformName`: the name the `renamed` mark in
// `priv` settles on, for recordedName (its own while it vouches for it, the
// platform's once it has served its time; nothing without a mark), and the
// mark cleared once it has served its time. Together with markRenamed the
// only writer of the mark.
std::optional<std::string> settleRenamedName(const std::string& platformName, base::WallTime now,
                                             framework::PrivateState& priv, framework::Diagnostics& diags);

// ---- addresses recorded in the model

struct serverIPRef {
  int64_t id = 0;
  std::string address;
};
// The model's `ips` whose id is known, in list order.
std::vector<serverIPRef> serverIPObjects(const serverModel& m);
// True only when the server took a fresh address (public_ipv4.new = true).
bool releaseIPsOnDelete(const serverModel& m);

// ---- plan against state

// Cores or memory are planned (both known) and differ from state.
bool wantResizeChange(const serverModel& plan, const serverModel& state);
// Every one of the seven platform-side attributes the configuration sets is
// known in the plan and equal to state: nothing to ask of the platform.
bool stateOnlyPass(const serverModel& config, const serverModel& plan, const serverModel& state);
// Fills every observed value the plan leaves unknown from state.
void keepObservedFrom(serverModel& plan, const serverModel& state);

}  // namespace provider
