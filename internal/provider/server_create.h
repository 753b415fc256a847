// Create of kalvora_server: the checks of the configuration, the order, the
// search for a server the platform built although the order failed, then the
// wait, the labels and the power.
#pragma once

#include <optional>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "internal/klclient/client.h"
#include "internal/provider/server_model.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/resource.h"

namespace provider {

// The whole Create on the bounded context: orders the server `plan` and
// `config` describe and writes the state (a first time right after the
// order, so that a billed server is never lost).
void createServer(const base::Context& ctx, klclient::Client& client, serverModel& plan, const serverModel& config,
                  framework::CreateResponse& resp);

// Appends "Could not create the server" for a failed order: searches for a
// server that was created all the same (unless the platform refused before
// any work), and explains an address that could not be taken. `before` is
// the set of server ids listed before the order (absent if the list failed).
void diagnoseCreateFailure(const base::Context& ctx, klclient::Client& client, const serverModel& plan,
                           const std::optional<klclient::IDSet>& before, const base::Error& createErr,
                           framework::Diagnostics& diags);
// The paragraph explaining a refused named address ("" for none).
std::string heldAddressHint(const base::Context& ctx, klclient::Client& client, const serverModel& plan,
                            const base::Error& createErr);

}  // namespace provider
