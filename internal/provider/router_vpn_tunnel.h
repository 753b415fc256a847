// The switch of a router tunnel, shared by the WireGuard and OpenVPN tunnel
// resources: one PUT of `enabled` under the router's lock, and after an
// unreachable router a read-back so that state shows what the router holds.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "internal/klclient/problem.h"
#include "internal/klclient/types.h"
#include "internal/provider/base.h"
#include "internal/provider/router_common.h"
#include "internal/provider/router_vpn_common.h"
#include "tfplugin/framework/data.h"
#include "tfplugin/framework/diagnostics.h"

namespace provider {

// `set(enabled)` and `get()` call the platform for this tunnel kind; the
// model's applyTunnel fills it from their records. `subject` names the tunnel
// in the unsaved warning, `fallback` is the summary for unlisted failures.
template <class Model, class Set, class Get>
void switchTunnel(Model& plan, framework::Data& state, framework::Diagnostics& diags, Set set, Get get,
                  const std::string& subject, const std::string& fallback) {
  const int64_t serverID = plan.ServerID.ValueInt64();
  auto lock = lockServer(serverID);
  auto [env, err] = set(plan.Enabled.ValueBool());
  if (err.ok()) {
    plan.applyTunnel(env.Data, serverID);
    warnUnsaved(diags, env.Saved, subject);
    state.Set(plan, diags);
    return;
  }
  if (klclient::ErrorCode(err) == "router_unreachable") {
    // The switch may have reached the router after all: record what the
    // router holds now. A failed read-back leaves the state as it was.
    auto [rec, readErr] = get();
    if (readErr.ok()) {
      plan.applyTunnel(rec, serverID);
      state.Set(plan, diags);
    }
  }
  diagnoseTunnelFailure(diags, err, serverID, fallback);
}

}  // namespace provider
