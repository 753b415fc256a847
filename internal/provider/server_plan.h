// The plan checks of kalvora_server (its ModifyPlan): destroyed servers are
// noted for the address resource, new servers meet the creation rules, and
// an update is warned about restarts, stops, refused plans, replacements and
// key lists that only state records. A plan where nothing but observed values
// would change is written back without unknowns, so it stays empty.
#pragma once

#include <cstdint>
#include <string>

#include "base/context.h"
#include "internal/klclient/client.h"
#include "internal/provider/resource_skeleton.h"
#include "internal/provider/server_model.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/privatestate.h"
#include "tfplugin/framework/resource.h"

namespace provider {

// The plan hooks of the server; `call.client` may be null (the provider is
// not configured yet), and then nothing is asked of the platform.
// A new server: the configuration meets the creation rules and names no
// label twice; another server of the same name is warned about.
void planServerCreate(const PlanCall& call, const serverModel& config, framework::ModifyPlanResponse& resp);
// A change of `prior` into `plan`; a plan where nothing but observed values
// would change is written back with them.
void planServerUpdate(const PlanCall& call, const serverModel& config, serverModel plan, const serverModel& prior,
                      framework::ModifyPlanResponse& resp);
// A destroy: the id is noted for the address resource, nothing is reported.
void planServerDestroy(const PlanCall& call, const serverModel& prior);

struct planRefusal {
  std::string summary;
  std::string detail;
  bool refused = false;
};
// Whether the platform will refuse the planned `plan_id` before stopping the
// server: a plan not sold on the type, or one smaller than the server.
planRefusal planChangeRefusal(const base::Context& ctx, klclient::Client* client, const serverModel& p,
                              const serverModel& s);
// Memory in whole GB, rounded to the nearest, halves up; never overflows.
int64_t memoryRoundedGB(int64_t memoryMB);

// A replacement is possible (nine attributes, honouring `adopted`).
bool mayReplace(bool adopted, const serverModel& p, const serverModel& s);
// A replacement is certain (five attributes, ignoring `adopted`).
bool willReplace(const serverModel& p, const serverModel& s);

void warnSSHPublicKeysChange(bool adopted, const serverModel& p, const serverModel& s, framework::Diagnostics& diags);
void warnSSHKeysChange(bool adopted, const serverModel& p, const serverModel& s, framework::Diagnostics& diags);
// `c` is the configuration.
void warnReplacementJudgedLate(const serverModel& c, bool adopted, const serverModel& p, const serverModel& s,
                               framework::Diagnostics& diags);
void warnSameName(const base::Context& ctx, klclient::Client* client, const serverModel& c,
                  framework::Diagnostics& diags);

// Refuses (true, with an error) a replacement that would release an address
// the configuration still wants; otherwise warns that one is released.
bool replacementDropsAddress(bool adopted, const serverModel& p, const serverModel& s, framework::Diagnostics& diags);
// The id to put into the import recipe: the only address, or a placeholder.
std::string recipeIPID(const serverModel& m);
// `public_ipv4` is known, decodes, and its `reuse` is known and true.
bool planReusesAddress(const serverModel& m);
// One "\n  <address> (ID <id>)" per address of the model.
std::string ipModelLines(const serverModel& m);

// The two "keep the address" recipes.
std::string keepByRemovingText(const std::string& ipID);
std::string keepByImportingText(const std::string& ipID);

}  // namespace provider
