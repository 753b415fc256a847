// The managed resource contract. The framework makes a fresh resource value
// for every call and runs Configure on it first (without provider data when
// the provider is not configured yet, as during validation).
#pragma once

#include <any>
#include <functional>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "tfplugin/framework/data.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/privatestate.h"
#include "tfplugin/framework/schema.h"

namespace framework {

struct ResourceMetadataRequest {
  std::string provider_type_name;
};
struct ResourceMetadataResponse {
  std::string type_name;
};
struct ResourceSchemaResponse {
  Schema schema;
  Diagnostics diagnostics{};
};
struct ResourceConfigureRequest {
  std::any provider_data;  // empty before the provider is configured
};
struct ResourceConfigureResponse {
  Diagnostics diagnostics{};
};

struct CreateRequest {
  Data config;
  Data plan;
};
struct CreateResponse {
  Data state;                    // starts null: whatever is set is returned, errors or not
  PrivateState private_state{};  // starts empty
  Diagnostics diagnostics{};
};

struct ReadRequest {
  Data state;
  PrivateState private_state{};
};
struct ReadResponse {
  Data state;                    // starts as the prior state; RemoveResource() drops it
  PrivateState private_state{};  // starts as the stored one
  Diagnostics diagnostics{};
};

struct UpdateRequest {
  Data config;
  Data plan;
  Data state;
  PrivateState private_state{};  // the planned private state
};
struct UpdateResponse {
  Data state;                    // starts as the PRIOR state
  PrivateState private_state{};  // starts as the planned one
  Diagnostics diagnostics{};
};

struct DeleteRequest {
  Data state;
  PrivateState private_state{};
};
struct DeleteResponse {
  Data state;  // dropped by the framework when no error is reported
  PrivateState private_state{};
  Diagnostics diagnostics{};
};

struct ImportStateRequest {
  std::string id;
};
struct ImportStateResponse {
  Data state;                    // starts as the null object
  PrivateState private_state{};  // starts empty
  Diagnostics diagnostics{};
};

struct ModifyPlanRequest {
  Data config;  // null on destroy
  Data plan;    // null on destroy
  Data state;   // null on create
};
struct ModifyPlanResponse {
  Data plan;
  std::vector<Path> requires_replace{};
  PrivateState* private_state = nullptr;  // live: reads the prior, writes the planned private state
  Diagnostics diagnostics{};
};

struct ValidateConfigRequest {
  Data config;
};
struct ValidateConfigResponse {
  Diagnostics diagnostics{};
};

// A configuration-wide check (see validators.h for the standard ones).
class ConfigValidator {
 public:
  virtual ~ConfigValidator() = default;
  virtual std::string Description() const = 0;
  virtual void ValidateConfig(const base::Context& ctx, const Data& config, Diagnostics& diags) const = 0;
};
using ConfigValidatorList = std::vector<std::shared_ptr<const ConfigValidator>>;

class Resource {
 public:
  virtual ~Resource() = default;
  virtual void Metadata(const ResourceMetadataRequest& req, ResourceMetadataResponse& resp) = 0;
  virtual void Schema(ResourceSchemaResponse& resp) = 0;
  virtual void Configure(const ResourceConfigureRequest& /*req*/, ResourceConfigureResponse& /*resp*/) {}
  virtual void Create(const base::Context& ctx, const CreateRequest& req, CreateResponse& resp) = 0;
  virtual void Read(const base::Context& ctx, const ReadRequest& req, ReadResponse& resp) = 0;
  virtual void Update(const base::Context& ctx, const UpdateRequest& req, UpdateResponse& resp) = 0;
  virtual void Delete(const base::Context& ctx, const DeleteRequest& req, DeleteResponse& resp) = 0;
};

// Optional abilities, discovered with dynamic_cast.
class ResourceWithImportState {
 public:
  virtual ~ResourceWithImportState() = default;
  virtual void ImportState(const base::Context& ctx, const ImportStateRequest& req, ImportStateResponse& resp) = 0;
};
class ResourceWithModifyPlan {
 public:
  virtual ~ResourceWithModifyPlan() = default;
  virtual void ModifyPlan(const base::Context& ctx, const ModifyPlanRequest& req, ModifyPlanResponse& resp) = 0;
};
class ResourceWithValidateConfig {
 public:
  virtual ~ResourceWithValidateConfig() = default;
  virtual void ValidateConfig(const base::Context& ctx, const ValidateConfigRequest& req,
                              ValidateConfigResponse& resp) = 0;
};
class ResourceWithConfigValidators {
 public:
  virtual ~ResourceWithConfigValidators() = default;
  virtual ConfigValidatorList ConfigValidators() = 0;
};

// Upgrading stored state written with an older schema version.
struct UpgradeStateRequest {
  std::string raw_state_json;
  Value prior_state;  // decoded with the upgrader's prior schema, when it has one
};
struct UpgradeStateResponse {
  Data state;  // must be set to a full state of the current schema
  Diagnostics diagnostics{};
};
struct StateUpgrader {
  std::shared_ptr<const framework::Schema> prior_schema;  // optional
  std::function<void(const base::Context&, const UpgradeStateRequest&, UpgradeStateResponse&)> upgrade;
};
class ResourceWithUpgradeState {
 public:
  virtual ~ResourceWithUpgradeState() = default;
  virtual std::map<int64_t, StateUpgrader> UpgradeState() = 0;
};

// ImportState helper: sets one attribute to the import ID.
void ImportStatePassthroughID(const Path& attr, const ImportStateRequest& req, ImportStateResponse& resp);

}  // namespace framework
