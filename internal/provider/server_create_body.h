// The request body of a server order, from the plan and (for the write-only
// password and setup) the configuration.
#pragma once

#include <cstdint>
#include <optional>
#include <utility>

#include "base/context.h"
#include "internal/klapi/bodies.h"
#include "internal/provider/server_model.h"
#include "tfplugin/framework/diagnostics.h"

namespace provider {

// `password` and `setup` come from the configuration (they never reach the
// plan); everything else from the plan. Labels are never part of the body.
// The body holds the password: it must never be logged or quoted.
std::pair<klapi::ServerCreateJSONRequestBody, framework::Diagnostics> buildCreateBody(const serverModel& plan,
                                                                                      const serverModel& config);

// The id of the address `public_ipv4` names, when it names one above 0.
std::optional<int64_t> requestedIPID(const serverModel& m);

}  // namespace provider
