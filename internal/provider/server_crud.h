// Read, import and delete of kalvora_server, with the private-state key
// `described_ips`: it remembers which of the server's addresses kalvora_ip
// resources describe, so a deletion can name the others it leaves behind.
// (The other key, `renamed`, is shared with Update: server_steps.h.)
#pragma once

#include <cstdint>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "base/clock.h"
#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "internal/klapi/records.h"
#include "internal/klclient/client.h"
#include "internal/provider/server_model.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/privatestate.h"
#include "tfplugin/framework/resource.h"

namespace provider {

inline constexpr std::string_view kDescribedIPsKey = "described_ips";

// Reads the server into `m` and returns the platform's error of that read;
// keeps the `renamed` name and records the described addresses in the
// response's private state.
base::Error readServer(const base::Context& ctx, klclient::Client& client, serverModel& m,
                       framework::ReadResponse& resp);
// A read answered with the project's own not_found: the project is
// unavailable (or the token belongs to another product); the state stays.
void serverProjectGone(const base::Error& err, framework::Diagnostics& diags);
void serverImport(const framework::ImportStateRequest& req, framework::ImportStateResponse& resp);
// Deletes the server on the bounded context; `resp.private_state` is the
// stored one. A server already gone (an error for which `gone` holds: the
// resource's gone codes) counts as deleted.
void deleteServer(const base::Context& ctx, klclient::Client& client, const serverModel& m,
                  const std::function<bool(const base::Error&)>& gone, framework::DeleteResponse& resp);

// Rewrites `described_ips` from the model's addresses that kalvora_ip
// resources described in this process; removes it when there are none.
framework::Diagnostics recordDescribedIPs(klclient::Client* client, const serverModel& m,
                                          framework::PrivateState& priv);
// The recorded set, or nothing when absent, empty or undecodable.
std::optional<std::set<int64_t>> describedIPs(const framework::PrivateState& priv);

// Sends the delete, waiting out busy answers that name a delay (no limit on
// attempts: the context's deadline ends it).
base::Result<klclient::Envelope<klapi::ServerDeleted>> deleteWhenFree(const base::Context& ctx,
                                                                      klclient::Client& client, int64_t id,
                                                                      bool releaseIPs);

std::string joinedDeletionDetail(bool releaseAsked, const klapi::ServerDeleted& data);
std::string ipLines(const std::vector<klapi::Ip>& ips);
// Checks with the address list that released addresses are gone; one warning at most.
void warnUnreleased(const base::Context& ctx, klclient::Client& client, const std::vector<klapi::Ip>& released,
                    framework::Diagnostics& diags);
// Lines for the billable addresses that neither the configuration names by
// id nor a kalvora_ip resource describes ("" for none).
std::string addressesLeftBehind(const serverModel& m, const std::optional<std::set<int64_t>>& described,
                                const std::vector<klapi::Ip>& billable);

}  // namespace provider
