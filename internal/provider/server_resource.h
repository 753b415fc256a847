// kalvora_server: the resource, its Create and the helpers that Create and
// Update share (settling, power, labels, the diagnosis of a failed order).
// Read, import and delete are in server_crud.h, the schema in server_schema.h,
// the model in server_model.h, the creation rules in server_catalog.h.
//
// The server resource takes no server lock: operations on different servers
// run at once, and what they share lives in the client.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/klapi/records.h"
#include "internal/klclient/client.h"
#include "internal/provider/client_base.h"
#include "internal/provider/server_model.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/resource.h"

namespace provider {

inline constexpr base::Duration kServerCreateTimeout = std::chrono::minutes(30);
inline constexpr base::Duration kServerUpdateTimeout = std::chrono::minutes(30);
inline constexpr base::Duration kServerDeleteTimeout = std::chrono::minutes(20);

class serverResource : public baseResource,
                       public framework::ResourceWithImportState,
                       public framework::ResourceWithModifyPlan {
 public:
  void Metadata(const framework::ResourceMetadataRequest& req, framework::ResourceMetadataResponse& resp) override;
  void Schema(framework::ResourceSchemaResponse& resp) override;
  void Create(const base::Context& ctx, const framework::CreateRequest& req, framework::CreateResponse& resp) override;
  void Read(const base::Context& ctx, const framework::ReadRequest& req, framework::ReadResponse& resp) override;
  void Update(const base::Context& ctx, const framework::UpdateRequest& req, framework::UpdateResponse& resp) override;
  void Delete(const base::Context& ctx, const framework::DeleteRequest& req, framework::DeleteResponse& resp) override;
  void ImportState(const base::Context& ctx, const framework::ImportStateRequest& req,
                   framework::ImportStateResponse& resp) override;
  void ModifyPlan(const base::Context& ctx, const framework::ModifyPlanRequest& req,
                  framework::ModifyPlanResponse& resp) override;
};

std::unique_ptr<framework::Resource> NewServerResource();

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

// Waits for the task and for the server to settle; a final status "error" is
// an error. Returns the settled record and whether all went well.
std::pair<std::optional<klapi::Server>, bool> settle(const base::Context& ctx, klclient::Client& client,
                                                     const std::optional<klapi::Task>& task, int64_t id,
                                                     framework::Diagnostics& diags);
// Adds the planned labels, then brings the power to the planned `started`.
bool applyPowerAndTags(const base::Context& ctx, klclient::Client& client, const framework::types::Bool& started,
                       const framework::Value& tags, const klapi::Server& settled, framework::Diagnostics& diags);
// Powers the server on or off when the record shows another power than wanted.
bool applyPower(const base::Context& ctx, klclient::Client& client, int64_t id, const framework::types::Bool& started,
                const klapi::Server* rec, framework::Diagnostics& diags);
struct powerStepResult {
  bool accepted = false;
  bool ok = false;
};
// One power action ("power-on" or "power-off") and the waits for it.
powerStepResult powerStep(const base::Context& ctx, klclient::Client& client, int64_t id, const std::string& action,
                          bool wantOn, framework::Diagnostics& diags);
// Servers of the list whose name equals `name` ignoring case, not in `skip`.
std::vector<klapi::Server> sameNameServers(const std::vector<klapi::Server>& list, const std::string& name,
                                           const klclient::IDSet& skip);
// "server 7" or "servers 7, 9".
std::string serverIDList(const std::vector<klapi::Server>& servers);

}  // namespace provider
