/*
 * Implements the server resource as hooks on a shared skeleton, and each hook forwards to one free
 * function per operation: create, read, update, delete, import and the three plan checks. The
 * constructor hands the skeleton the server's settings: the type suffix, the error code that means
 * the server is gone, the read-failure title and when the adopted mark is cleared. Create, update
 * and the create and update plan checks first decode the raw configuration into a second model,
 * and they stop there if decoding fails. Nothing here takes a lock, so calls for different servers
 * may run at the same time.
 */
#include "internal/provider/server_resource.h"

#include "internal/provider/client_base.h"
#include "internal/provider/server_create.h"
#include "internal/provider/server_crud.h"
#include "internal/provider/server_plan.h"
#include "internal/provider/server_schema.h"
#include "internal/provider/server_update.h"

namespace provider {

namespace fw = framework;

// The settings are fixed per resource. `goneCodes` lists the platform error code that the
// skeleton's `isGone` test, used by `remove`, treats as a server that no longer exists.
serverResource::serverResource()
    : ResourceSkeleton({.typeSuffix = "_server",
                        .goneCodes = {"server_not_found"},
                        .readFailure = "Could not read the server",
                        .adoptedAfterUpdate = AdoptedAfterUpdate::kClearedOnSuccess}) {}

std::unique_ptr<fw::Resource> NewServerResource() { return std::make_unique<serverResource>(); }

void serverResource::Schema(fw::ResourceSchemaResponse& resp) { resp.schema = serverSchema(); }

// The configuration is decoded apart from the plan so that `createServer` sees both what the user
// wrote and what the plan filled in. A configuration that fails to decode leaves its errors in the
// diagnostics and orders nothing.
void serverResource::create(const Call& call, serverModel& plan, fw::CreateResponse& resp) {
  serverModel config;
  if (readModel(*call.config, config, resp.diagnostics)) createServer(call.ctx, call.client, plan, config, resp);
}

base::Error serverResource::read(const Call& call, serverModel& state, fw::ReadResponse& resp) {
  return readServer(call.ctx, call.client, state, resp);
}

void serverResource::projectGone(const base::Error& err, fw::Diagnostics& diags) { serverProjectGone(err, diags); }

void serverResource::update(const Call& call, serverModel& plan, const serverModel& prior, fw::UpdateResponse& resp) {
  serverModel config;
  if (readModel(*call.config, config, resp.diagnostics)) updateServer(call.ctx, call.client, plan, prior, config, resp);
}

// `isGone` is passed as a callback, so `deleteServer` judges errors by the skeleton's gone rule,
// which is built from `goneCodes`.
void serverResource::remove(const Call& call, const serverModel& state, fw::DeleteResponse& resp) {
  deleteServer(
      call.ctx, call.client, state, [this](const base::Error& err) { return isGone(err); }, resp);
}

void serverResource::importID(const Call&, const fw::ImportStateRequest& req, fw::ImportStateResponse& resp) {
  serverImport(req, resp);
}

// The plan checks judge what the configuration says, not what the plan
// filled in.
void serverResource::planCreate(const PlanCall& call, const serverModel&, fw::ModifyPlanResponse& resp) {
  serverModel config;
  if (readModel(call.config, config, resp.diagnostics)) planServerCreate(call, config, resp);
}

void serverResource::planUpdate(const PlanCall& call, const serverModel& plan, const serverModel& prior,
                                fw::ModifyPlanResponse& resp) {
  serverModel config;
  if (readModel(call.config, config, resp.diagnostics)) planServerUpdate(call, config, plan, prior, resp);
}

// The response is left untouched: `planDestroyOnlyTakesNotes` returns true, so the destroy check
// only records the prior state.
void serverResource::planDestroy(const PlanCall& call, const serverModel& prior, fw::ModifyPlanResponse&) {
  planServerDestroy(call, prior);
}

}  // namespace provider
