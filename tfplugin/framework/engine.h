// The framework's semantics, apart from the wire: every protocol call as a
// function of decoded values. The gRPC service (service.h) only converts
// between protobuf messages and these calls.
#pragma once

#include <any>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

#include "base/context.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/provider.h"
#include "tfplugin/framework/schema.h"
#include "tfplugin/framework/values.h"

namespace framework {

struct ClientCapabilities {
  bool write_only_attributes_allowed = false;
  bool deferral_allowed = false;
};

struct SchemasResult {
  std::shared_ptr<const Schema> provider;
  std::map<std::string, std::shared_ptr<const Schema>> resources;
  std::map<std::string, std::shared_ptr<const Schema>> data_sources;
  Diagnostics diagnostics;
};

struct PlanInput {
  std::string type_name;
  Value prior_state;
  Value proposed_new_state;
  Value config;
  std::string prior_private;
  ClientCapabilities capabilities;
};
struct PlanOutput {
  Value planned_state;
  std::vector<Path> requires_replace;  // wire form (stops before set elements)
  std::string planned_private;
  Diagnostics diagnostics;
};

struct ApplyInput {
  std::string type_name;
  Value prior_state;
  Value planned_state;
  Value config;
  std::string planned_private;
};
struct ApplyOutput {
  Value new_state;
  std::string private_state;
  Diagnostics diagnostics;
};

struct ReadInput {
  std::string type_name;
  Value current_state;
  std::string private_state;
};
struct ReadOutput {
  Value new_state;
  std::string private_state;
  Diagnostics diagnostics;
};

struct ImportOutput {
  bool imported = false;
  Value state;
  std::string private_state;
  Diagnostics diagnostics;
};

struct UpgradeOutput {
  Value upgraded_state;
  Diagnostics diagnostics;
};

struct DataReadOutput {
  Value state;
  Diagnostics diagnostics;
};

class Engine {
 public:
  explicit Engine(std::shared_ptr<Provider> provider);

  // Loads every schema once (metadata and schemas of all types).
  const SchemasResult& Schemas();
  std::shared_ptr<const Schema> ResourceSchema(const std::string& type);
  std::shared_ptr<const Schema> DataSourceSchema(const std::string& type);

  Diagnostics ValidateProviderConfig(const base::Context& ctx, const Value& config);
  Diagnostics ConfigureProvider(const base::Context& ctx, const std::string& terraform_version, const Value& config);
  Diagnostics ValidateResourceConfig(const base::Context& ctx, const std::string& type, const Value& config,
                                     const ClientCapabilities& caps);
  Diagnostics ValidateDataSourceConfig(const base::Context& ctx, const std::string& type, const Value& config);
  UpgradeOutput UpgradeResourceState(const base::Context& ctx, const std::string& type, int64_t version,
                                     const std::string& raw_json);
  ReadOutput ReadResource(const base::Context& ctx, const ReadInput& in);
  PlanOutput PlanResourceChange(const base::Context& ctx, const PlanInput& in);
  ApplyOutput ApplyResourceChange(const base::Context& ctx, const ApplyInput& in);
  ImportOutput ImportResourceState(const base::Context& ctx, const std::string& type, const std::string& id,
                                   const ClientCapabilities& caps);
  DataReadOutput ReadDataSource(const base::Context& ctx, const std::string& type, const Value& config);

 private:
  struct Entry;
  // A fresh, configured resource; null (with diagnostics) when unknown or Configure failed.
  std::unique_ptr<Resource> NewResource(const std::string& type, std::shared_ptr<const Schema>* schema,
                                        Diagnostics& diags);
  std::unique_ptr<DataSource> NewDataSource(const std::string& type, std::shared_ptr<const Schema>* schema,
                                            Diagnostics& diags);

  std::shared_ptr<Provider> provider_;
  std::once_flag schemas_once_;
  SchemasResult schemas_;
  std::string provider_type_name_;
  std::map<std::string, ResourceFactory> resource_factories_;
  std::map<std::string, DataSourceFactory> data_source_factories_;

  std::mutex mu_;  // guards the provider data below
  std::any resource_data_;
  std::any data_source_data_;
};

// ---- schema walks shared by the pipelines (pipeline.cc)

// Empty list and set blocks become null (at any depth): how provider code sees them.
Value BlocksToNull(const Value& v, const Block& b);
// Null list and set blocks become empty (at any depth): what core requires.
Value BlocksToEmpty(const Value& v, const Block& b);
// Every write-only attribute becomes null.
Value NullWriteOnly(const Value& v, const Block& b);

// Plan pipeline steps 4-7 on a non-null plan.
Value ApplyDefaults(const Value& plan, const Value& config, const Block& b);
Value MarkComputedUnknown(const Value& plan, const Value& config, const Block& b);
// Attribute and block plan modifiers; returns the new plan.
Value RunPlanModifiers(const base::Context& ctx, const Value& config, const Value& plan, const Value& state,
                       const Block& b, PrivateState* priv, std::vector<Path>* requires_replace, Diagnostics& diags);

// Schema-driven validation of a configuration (step 4 of validation).
void ValidateAgainstSchema(const base::Context& ctx, const Value& config, const Block& b,
                           const ClientCapabilities& caps, bool check_write_only, Diagnostics& diags);

}  // namespace framework
