#include "internal/provider/server_resource.h"

#include "base/cleanup.h"
#include "internal/provider/client_base.h"
#include "internal/provider/operation_diags.h"
#include "internal/provider/server_create.h"
#include "internal/provider/server_crud.h"
#include "internal/provider/server_plan.h"
#include "internal/provider/server_schema.h"
#include "internal/provider/server_steps.h"
#include "internal/provider/server_update.h"
#include "tfplugin/framework/timeouts.h"

namespace provider {

namespace fw = framework;

std::unique_ptr<fw::Resource> NewServerResource() { return std::make_unique<serverResource>(); }

void serverResource::Metadata(const fw::ResourceMetadataRequest& req, fw::ResourceMetadataResponse& resp) {
  resp.type_name = req.provider_type_name + "_server";
}

void serverResource::Schema(fw::ResourceSchemaResponse& resp) { resp.schema = serverSchema(); }

void serverResource::Create(const base::Context& ctx, const fw::CreateRequest& req, fw::CreateResponse& resp) {
  fw::Diagnostics& diags = resp.diagnostics;
  interruptExplainer explain(ctx, diags);  // declared first: runs after every other step
  if (!requireClient(client, diags)) return;

  serverModel plan;
  req.plan.Get(plan, diags);
  if (diags.HasError()) return;
  const base::Duration timeout = fw::timeouts::Create(plan.Timeouts, kServerCreateTimeout, diags);
  if (diags.HasError()) return;
  auto [opCtx, cancel] = base::WithTimeout(ctx, timeout);
  base::Cleanup cancelLater(cancel);
  createServer(opCtx, *client, plan, req.config, resp);
}

void serverResource::Read(const base::Context& ctx, const fw::ReadRequest& req, fw::ReadResponse& resp) {
  if (!requireClient(client, resp.diagnostics)) return;
  serverRead(ctx, *client, req, resp);
}

void serverResource::Update(const base::Context& ctx, const fw::UpdateRequest& req, fw::UpdateResponse& resp) {
  if (!requireClient(client, resp.diagnostics)) return;
  serverUpdate(ctx, *client, req, resp);
}

void serverResource::ModifyPlan(const base::Context& ctx, const fw::ModifyPlanRequest& req,
                                fw::ModifyPlanResponse& resp) {
  serverModifyPlan(ctx, client.get(), req, resp);
}

void serverResource::Delete(const base::Context& ctx, const fw::DeleteRequest& req, fw::DeleteResponse& resp) {
  if (!requireClient(client, resp.diagnostics)) return;
  serverDelete(ctx, *client, req, resp);
}

void serverResource::ImportState(const base::Context&, const fw::ImportStateRequest& req,
                                 fw::ImportStateResponse& resp) {
  if (!requireClient(client, resp.diagnostics)) return;
  serverImport(req, resp);
}

}  // namespace provider
