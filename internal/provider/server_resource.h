// kalvora_server: the resource the framework calls. Its files, each
// including only those below it:
//   server_resource   the resource (this file): the operations' opening steps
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

}  // namespace provider
