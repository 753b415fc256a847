// kalvora_network: one private network of the project. Every write is
// rolled out by the platform across all locations of the project and answers
// with a task; a create usually answers without the network, which the
// resource then finds by its (unique) name among the networks that are new.
#pragma once

#include <chrono>
#include <map>
#include <memory>
#include <string>

#include "base/context.h"
#include "base/error.h"
#include "internal/klapi/records.h"
#include "internal/provider/resource_skeleton.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/timeouts.h"
#include "tfplugin/framework/types.h"

namespace provider {

// The attribute types of the computed `router` object, shared by the schema
// and every object value the resource builds.
const std::map<std::string, framework::Type>& networkRouterAttrTypes();

struct networkModel {
  framework::types::Int64 ID;
  framework::types::String Name;
  framework::types::String CIDR;
  framework::types::Bool IsDefault;
  framework::Value Router;
  // Network writes are rolled out across every location of the project and
  // take about two minutes; twenty leave room for a slow location.
  framework::timeouts::Field<{
      .create = std::chrono::minutes(20), .update = std::chrono::minutes(20), .remove = std::chrono::minutes(20)}>
      Timeouts;

  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("name", Name);
    b("cidr", CIDR);
    b("is_default", IsDefault);
    b("router", Router);
    b("timeouts", Timeouts);
  }

  // Copies the platform's record into the model; Timeouts is left as it is.
  void applyNetwork(const klapi::Network& rec);
};

class networkResource final : public ResourceSkeleton<networkModel>,
                              public framework::ResourceWithImportState,
                              public framework::ResourceWithModifyPlan {
 public:
  networkResource();
  void Schema(framework::ResourceSchemaResponse& resp) override;
  void ModifyPlan(const base::Context& ctx, const framework::ModifyPlanRequest& req,
                  framework::ModifyPlanResponse& resp) override;
  void ImportState(const base::Context& ctx, const framework::ImportStateRequest& req,
                   framework::ImportStateResponse& resp) override {
    importState(ctx, req, resp);
  }

  // Exactly one error for a refused network change, chosen by the API code.
  static void diagnoseUpdateFailure(const base::Error& err, framework::Diagnostics& diags);
  // Exactly one error for a refused delete (not-found is success and never
  // reaches here), chosen by the API code.
  static void diagnoseDeleteFailure(const base::Error& err, framework::Diagnostics& diags);

 protected:
  void importID(const Call& call, const framework::ImportStateRequest& req,
                framework::ImportStateResponse& resp) override;
  void planDestroy(const PlanCall& call, const networkModel& prior, framework::ModifyPlanResponse& resp) override;
  void planUpdate(const PlanCall& call, const networkModel& plan, const networkModel& prior,
                  framework::ModifyPlanResponse& resp) override;
  void create(const Call& call, networkModel& plan, framework::CreateResponse& resp) override;
  base::Error read(const Call& call, networkModel& state, framework::ReadResponse& resp) override;
  void update(const Call& call, networkModel& plan, const networkModel& prior,
              framework::UpdateResponse& resp) override;
  void remove(const Call& call, const networkModel& state, framework::DeleteResponse& resp) override;
};

std::unique_ptr<framework::Resource> NewNetworkResource();

}  // namespace provider
