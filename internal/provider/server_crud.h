// Read, import and delete of kalvora_server, with the two private-state keys
// of the server: `renamed` keeps a new name while the platform still reports
// the old one, `described_ips` remembers which of the server's addresses
// kalvora_ip resources describe, so a deletion can name the others it leaves
// behind.
#pragma once

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "internal/klapi/records.h"
#include "internal/klclient/client.h"
#include "internal/provider/server_model.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/privatestate.h"

namespace provider {

inline constexpr std::string_view kRenamedKey = "renamed";
inline constexpr std::string_view kDescribedIPsKey = "described_ips";
// How long a new name is trusted over a stale read of the old one.
inline constexpr base::Duration kRenameGrace = std::chrono::seconds(150);

// Writes `renamed` = {name, until: now + 150 s}.
framework::Diagnostics markRenamed(const base::Context& ctx, framework::PrivateState& priv, const std::string& name,
                                   base::WallTime now);

struct staleReadResult {
  std::string name;  // the name to keep in state
  bool clearMark = false;
};
// The name to keep after a read that reports `platformName`, given the raw
// `renamed` value (absent when there is none).
staleReadResult nameAfterStaleRead(const std::string& platformName, const std::optional<std::string>& mark,
                                   base::WallTime now);

struct serverIPRef {
  int64_t id = 0;
  std::string address;
};
// The model's `ips` whose id is known, in list order.
std::vector<serverIPRef> serverIPObjects(const base::Context& ctx, const serverModel& m);
// True only when the server took a fresh address (public_ipv4.new = true).
bool releaseIPsOnDelete(const base::Context& ctx, const serverModel& m);

// Rewrites `described_ips` from the model's addresses that kalvora_ip
// resources described in this process; removes it when there are none.
framework::Diagnostics recordDescribedIPs(const base::Context& ctx, klclient::Client* client, const serverModel& m,
                                          framework::PrivateState& priv);
// The recorded set, or nothing when absent, empty or undecodable.
std::optional<std::set<int64_t>> describedIPs(const base::Context& ctx, const framework::PrivateState& priv);

// Sends the delete, waiting out busy answers that name a delay (no limit on
// attempts: the context's deadline ends it).
std::pair<klclient::Envelope<klapi::ServerDeleted>, base::Error> deleteWhenFree(const base::Context& ctx,
                                                                                 klclient::Client& client, int64_t id,
                                                                                 bool releaseIPs);

std::string joinedDeletionDetail(bool releaseAsked, const klapi::ServerDeleted& data);
std::string ipLines(const std::vector<klapi::Ip>& ips);
// Checks with the address list that released addresses are gone; one warning at most.
void warnUnreleased(const base::Context& ctx, klclient::Client& client, const std::vector<klapi::Ip>& released,
                    framework::Diagnostics& diags);
// Lines for the billable addresses that neither the configuration names by
// id nor a kalvora_ip resource describes ("" for none).
std::string addressesLeftBehind(const base::Context& ctx, const serverModel& m,
                                const std::optional<std::set<int64_t>>& described,
                                const std::vector<klapi::Ip>& billable);

}  // namespace provider
