// kalvora_server: the resource the framework calls. Its files, each
// including only those below it:
//   server_resource   the resource (this file) on the skeleton: the hooks
//   server_create, server_crud (read, import, delete), server_update,
//   server_plan       one operation each
//   server_steps      what the operations share: settling, power, the
//                     same-name search, the `renamed` mark, plan against state
//   server_catalog, server_create_body, server_schema
//   server_model      the model and the one writer of the platform's record
//
// The server resource takes no server lock: operations on different servers
// run at once, and what they share lives in the client.
#pragma once

#include <memory>

#include "base/context.h"
#include "internal/provider/resource_skeleton.h"
#include "internal/provider/server_model.h"
#include "tfplugin/framework/resource.h"

namespace provider {

class serverResource final : public ResourceSkeleton<serverModel>,
                             public framework::ResourceWithImportState,
                             public framework::ResourceWithModifyPlan {
 public:
  serverResource();
  void Schema(framework::ResourceSchemaResponse& resp) override;
  void ImportState(const base::Context& ctx, const framework::ImportStateRequest& req,
                   framework::ImportStateResponse& resp) override {
    importState(ctx, req, resp);
  }
  void ModifyPlan(const base::Context& ctx, const framework::ModifyPlanRequest& req,
                  framework::ModifyPlanResponse& resp) override {
    modifyPlan(ctx, req, resp);
  }

 protected:
  void importID(const Call& call, const framework::ImportStateRequest& req,
                framework::ImportStateResponse& resp) override;
  void create(const Call& call, serverModel& plan, framework::CreateResponse& resp) override;
  base::Error read(const Call& call, serverModel& state, framework::ReadResponse& resp) override;
  void update(const Call& call, serverModel& plan, const serverModel& prior, framework::UpdateResponse& resp) override;
  void remove(const Call& call, const serverModel& state, framework::DeleteResponse& resp) override;
  void projectGone(const base::Error& err, framework::Diagnostics& diags) override;
  void planCreate(const PlanCall& call, const serverModel& plan, framework::ModifyPlanResponse& resp) override;
  void planUpdate(const PlanCall& call, const serverModel& plan, const serverModel& prior,
                  framework::ModifyPlanResponse& resp) override;
  void planDestroy(const PlanCall& call, const serverModel& prior, framework::ModifyPlanResponse& resp) override;
  // The destroy only notes the id: a state it cannot read holds nothing back.
  bool planDestroyOnlyTakesNotes() const override { return true; }
};

std::unique_ptr<framework::Resource> NewServerResource();

}  // namespace provider
