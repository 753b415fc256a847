/*
 * Dispatches each protocol operation to provider code. Schemas runs once to collect the provider,
 * resource and data source schemas and to register factories by type name. Most later operations
 * build a fresh resource or data source through NewResource or NewDataSource, which configure it
 * with the data stored by the last ConfigureProvider. Raw values are nulled with BlocksToNull,
 * wrapped in Data labelled Configuration, Plan or State, handed to the provider method, and the
 * results are passed through BlocksToEmpty on the way out. Private state travels encoded and is
 * decoded into PrivateState around each provider call. Shared mutable state is the provider data
 * guarded by mu_ and the schema cache filled under call_once.
 */
#include "tfplugin/framework/engine.h"

#include <algorithm>

#include "tfplugin/framework/codec.h"

namespace framework {

namespace {
// Framework key set in private state by ImportResourceState and removed at the start of
// ReadResource, so the provider's Read never sees it.
constexpr const char* kImportBeforeRead = ".import_before_read";
}  // namespace

Engine::Engine(std::shared_ptr<Provider> provider) : provider_(std::move(provider)) {}

// The body runs at most once per Engine, even across threads. Factories are called here only to
// read type names and schemas, and those instances are dropped. Errors collected here stay in
// schemas_.diagnostics, and later operations stop on them.
const SchemasResult& Engine::Schemas() {
  std::call_once(schemas_once_, [this] {
    ProviderMetadataResponse meta;
    provider_->Metadata(meta);
    // Stored before resources are asked, because every resource and data source Metadata call
    // receives it.
    provider_type_name_ = meta.type_name;

    ProviderSchemaResponse ps;
    provider_->Schema(ps);
    schemas_.diagnostics.Append(ps.diagnostics);
    schemas_.diagnostics.Append(ValidateSchemaImplementation(ps.schema, SchemaOwner::kProvider));
    schemas_.provider = std::make_shared<const Schema>(std::move(ps.schema));

    for (auto& factory : provider_->Resources()) {
      auto r = factory();
      // A factory that returns null is skipped without a diagnostic.
      if (!r) continue;
      ResourceMetadataResponse rm;
      r->Metadata(ResourceMetadataRequest{provider_type_name_}, rm);
      // The first registration wins. A later resource with the same name only adds an error, and
      // its schema is neither validated nor stored. That error then makes every NewResource and
      // NewDataSource call fail.
      if (resource_factories_.count(rm.type_name)) {
        schemas_.diagnostics.AddError("Duplicate Resource Type Defined",
                                      "The " + rm.type_name +
                                          " resource type name was returned for multiple resources. Resource type "
                                          "names must be unique. This is always an issue with the provider and "
                                          "should be reported to the provider developers.");
        continue;
      }
      ResourceSchemaResponse rs;
      r->Schema(rs);
      schemas_.diagnostics.Append(rs.diagnostics);
      schemas_.diagnostics.Append(ValidateSchemaImplementation(rs.schema, SchemaOwner::kResource));
      // The factory is kept rather than the instance, so every operation works on a new object.
      resource_factories_[rm.type_name] = factory;
      schemas_.resources[rm.type_name] = std::make_shared<const Schema>(std::move(rs.schema));
    }
    // Data sources have their own name table, so a resource and a data source may share a type
    // name.
    for (auto& factory : provider_->DataSources()) {
      auto d = factory();
      if (!d) continue;
      DataSourceMetadataResponse dm;
      d->Metadata(DataSourceMetadataRequest{provider_type_name_}, dm);
      if (data_source_factories_.count(dm.type_name)) {
        schemas_.diagnostics.AddError("Duplicate Data Source Type Defined",
                                      "The " + dm.type_name +
                                          " data source type name was returned for multiple data sources. Data "
                                          "source type names must be unique. This is always an issue with the "
                                          "provider and should be reported to the provider developers.");
        continue;
      }
      DataSourceSchemaResponse ds;
      d->Schema(ds);
      schemas_.diagnostics.Append(ds.diagnostics);
      schemas_.diagnostics.Append(ValidateSchemaImplementation(ds.schema, SchemaOwner::kDataSource));
      data_source_factories_[dm.type_name] = factory;
      schemas_.data_sources[dm.type_name] = std::make_shared<const Schema>(std::move(ds.schema));
    }
  });
  return schemas_;
}

// Returns null for an unknown type without adding a diagnostic, and does not look at schema
// errors.
std::shared_ptr<const Schema> Engine::ResourceSchema(const std::string& type) {
  const auto& s = Schemas();
  auto it = s.resources.find(type);
  return it == s.resources.end() ? nullptr : it->second;
}

std::shared_ptr<const Schema> Engine::DataSourceSchema(const std::string& type) {
  const auto& s = Schemas();
  auto it = s.data_sources.find(type);
  return it == s.data_sources.end() ? nullptr : it->second;
}

// Checks run in this order: schema errors, then unknown type, then Configure. *schema is set only
// after the type is found. Configure runs on every call, including calls made before
// ConfigureProvider, with whatever resource_data_ holds at that moment.
std::unique_ptr<Resource> Engine::NewResource(const std::string& type, std::shared_ptr<const Schema>* schema,
                                              Diagnostics& diags) {
  const auto& s = Schemas();
  if (s.diagnostics.HasError()) {
    diags.Append(s.diagnostics);
    return nullptr;
  }
  auto it = resource_factories_.find(type);
  if (it == resource_factories_.end()) {
    diags.AddError("Resource Type Not Found", "No resource type named \"" + type + "\" was found in the provider.");
    return nullptr;
  }
  *schema = s.resources.at(type);
  auto r = it->second();
  ResourceConfigureRequest req;
  {
    // Copied under the lock because ConfigureProvider may replace the data at the same time.
    // Configure itself runs outside the lock.
    std::lock_guard<std::mutex> lock(mu_);
    req.provider_data = resource_data_;
  }
  ResourceConfigureResponse resp;
  r->Configure(req, resp);
  diags.Append(resp.diagnostics);
  // A Configure error discards the instance, so the caller gets null and returns only the
  // diagnostics.
  if (resp.diagnostics.HasError()) return nullptr;
  return r;
}

std::unique_ptr<DataSource> Engine::NewDataSource(const std::string& type, std::shared_ptr<const Schema>* schema,
                                                  Diagnostics& diags) {
  const auto& s = Schemas();
  if (s.diagnostics.HasError()) {
    diags.Append(s.diagnostics);
    return nullptr;
  }
  auto it = data_source_factories_.find(type);
  if (it == data_source_factories_.end()) {
    diags.AddError("Data Source Type Not Found",
                   "No data source type named \"" + type + "\" was found in the provider.");
    return nullptr;
  }
  *schema = s.data_sources.at(type);
  auto d = it->second();
  DataSourceConfigureRequest req;
  {
    std::lock_guard<std::mutex> lock(mu_);
    req.provider_data = data_source_data_;
  }
  DataSourceConfigureResponse resp;
  d->Configure(req, resp);
  diags.Append(resp.diagnostics);
  if (resp.diagnostics.HasError()) return nullptr;
  return d;
}

namespace {
// All validators run in list order, even after one reports an error, and each writes into the
// shared list.
void RunConfigValidators(const base::Context& ctx, const ConfigValidatorList& list, const Data& config,
                         Diagnostics& diags) {
  for (const auto& v : list) v->ValidateConfig(ctx, config, diags);
}
}  // namespace

// Schema errors are returned as the whole result. Otherwise the config validators run, then the
// schema check, with default client capabilities. The config reaches them as given, without
// BlocksToNull.
Diagnostics Engine::ValidateProviderConfig(const base::Context& ctx, const Value& config) {
  Diagnostics diags;
  const auto& s = Schemas();
  if (s.diagnostics.HasError()) return s.diagnostics;
  Data cfg(s.provider, config, "Configuration");
  if (auto* cv = dynamic_cast<ProviderWithConfigValidators*>(provider_.get())) {
    RunConfigValidators(ctx, cv->ConfigValidators(), cfg, diags);
  }
  ValidateAgainstSchema(ctx, config, s.provider->block, ClientCapabilities{}, false, diags);
  return diags;
}

Diagnostics Engine::ConfigureProvider(const base::Context& ctx, const std::string& terraform_version,
                                      const Value& config) {
  const auto& s = Schemas();
  if (s.diagnostics.HasError()) return s.diagnostics;
  ProviderConfigureRequest req{terraform_version, Data(s.provider, config, "Configuration")};
  ProviderConfigureResponse resp;
  provider_->Configure(ctx, req, resp);
  {
    // Both values are replaced under mu_, so a concurrent NewResource or NewDataSource reads
    // either the old value or the new one.
    std::lock_guard<std::mutex> lock(mu_);
    resource_data_ = resp.resource_data;
    data_source_data_ = resp.data_source_data;
  }
  return resp.diagnostics;
}

// Builds and configures a resource only to reach its validator interfaces. Config validators, then
// ValidateConfig, then the schema check all write into one list, so a message that two of them
// report identically appears once.
Diagnostics Engine::ValidateResourceConfig(const base::Context& ctx, const std::string& type, const Value& config,
                                           const ClientCapabilities& caps) {
  Diagnostics diags;
  std::shared_ptr<const Schema> schema;
  auto r = NewResource(type, &schema, diags);
  if (!r) return diags;
  // Blocks are nulled before provider code and the schema check see the config.
  Value cfg = BlocksToNull(config, schema->block);
  Data data(schema, cfg, "Configuration");
  if (auto* cv = dynamic_cast<ResourceWithConfigValidators*>(r.get())) {
    RunConfigValidators(ctx, cv->ConfigValidators(), data, diags);
  }
  if (auto* vc = dynamic_cast<ResourceWithValidateConfig*>(r.get())) {
    ValidateConfigResponse resp;
    vc->ValidateConfig(ctx, ValidateConfigRequest{data}, resp);
    diags.Append(resp.diagnostics);
  }
  // Among the four validate operations, only this one passes the caller's client capabilities and
  // true.
  ValidateAgainstSchema(ctx, cfg, schema->block, caps, true, diags);
  return diags;
}

Diagnostics Engine::ValidateDataSourceConfig(const base::Context& ctx, const std::string& type, const Value& config) {
  Diagnostics diags;
  std::shared_ptr<const Schema> schema;
  auto d = NewDataSource(type, &schema, diags);
  if (!d) return diags;
  Value cfg = BlocksToNull(config, schema->block);
  Data data(schema, cfg, "Configuration");
  if (auto* cv = dynamic_cast<DataSourceWithConfigValidators*>(d.get())) {
    RunConfigValidators(ctx, cv->ConfigValidators(), data, diags);
  }
  if (auto* vc = dynamic_cast<DataSourceWithValidateConfig*>(d.get())) {
    ValidateConfigResponse resp;
    vc->ValidateConfig(ctx, ValidateConfigRequest{data}, resp);
    diags.Append(resp.diagnostics);
  }
  ValidateAgainstSchema(ctx, cfg, schema->block, ClientCapabilities{}, false, diags);
  return diags;
}

// Covers three cases. An unknown type only yields diagnostics. A stored version equal to the
// schema version is decoded with the current schema and no provider code runs. Any other version
// runs the upgrader registered for it. For example, with schema version 2 and stored version 1,
// upgraders[1] is used. Stored version 3 looks up upgraders[3] and reports an error if there is
// none.
UpgradeOutput Engine::UpgradeResourceState(const base::Context& ctx, const std::string& type, int64_t version,
                                           const std::string& raw_json) {
  UpgradeOutput out;
  auto schema = ResourceSchema(type);
  // ResourceSchema adds no diagnostics, so NewResource is called here only to produce the
  // type-not-found error.
  if (!schema) {
    std::shared_ptr<const Schema> unused;
    NewResource(type, &unused, out.diagnostics);  // reports the unknown type
    return out;
  }
  const Type t = schema->ValueType();
  if (version == schema->version) {
    Value v;
    // An empty JSON string means there is no saved state. The result is a null of the schema type,
    // with no error.
    if (raw_json.empty()) {
      out.upgraded_state = Value::Null(t);
      return out;
    }
    // JSON attributes missing from the schema are ignored rather than failing the decode.
    if (auto err = DecodeJSON(raw_json, t, &v, /*ignore_unknown_attributes=*/true); !err.ok()) {
      out.diagnostics.AddError(
          "Unable to Read Previously Saved State for UpgradeResourceState",
          "There was an error reading the saved resource state using the current resource schema.\n\nIf this "
          "resource state was last refreshed with Terraform CLI 0.11 and earlier, it must be refreshed or applied "
          "with an older provider version first. If you manually modified the resource state, you will need to "
          "manually modify it to match the current resource schema. Otherwise, please report this to the provider "
          "developer:\n\n" +
              err.Message());
      return out;
    }
    out.upgraded_state = BlocksToEmpty(v, schema->block);
    return out;
  }
  std::shared_ptr<const Schema> unused;
  auto r = NewResource(type, &unused, out.diagnostics);
  if (!r) return out;
  auto* up = dynamic_cast<ResourceWithUpgradeState*>(r.get());
  std::map<int64_t, StateUpgrader> upgraders;
  // A resource without the interface behaves like one with no upgraders, so the lookup below
  // fails.
  if (up) upgraders = up->UpgradeState();
  auto it = upgraders.find(version);
  if (it == upgraders.end()) {
    out.diagnostics.AddError("Unable to Upgrade Resource State",
                             "This resource was implemented without an UpgradeState() method, however Terraform was "
                             "expecting an implementation for version " +
                                 std::to_string(version) +
                                 " upgrade.\n\nThis is always an issue with the Terraform Provider and should be "
                                 "reported to the provider developer.");
    return out;
  }
  // The raw JSON is always passed. prior_state stays a default Value unless the upgrader declares
  // a prior schema.
  UpgradeStateRequest req{raw_json, Value()};
  if (it->second.prior_schema) {
    Value prior;
    if (auto err = DecodeJSON(raw_json, it->second.prior_schema->ValueType(), &prior, true); !err.ok()) {
      out.diagnostics.AddError("Unable to Read Previously Saved State for UpgradeResourceState",
                               "There was an error reading the saved resource state using the prior resource schema "
                               "defined for version " +
                                   std::to_string(version) +
                                   " upgrade.\n\nPlease report this "
                                   "to the provider developer:\n\n" +
                                   err.Message());
      return out;
    }
    req.prior_state = prior;
  }
  // The response starts as a null of the current schema, so an upgrader that sets nothing reaches
  // the missing-state error below.
  UpgradeStateResponse resp{Data(schema, Value::Null(t), "State"), {}};
  it->second.upgrade(ctx, req, resp);
  out.diagnostics.Append(resp.diagnostics);
  // Any error, including one from the upgrader, leaves upgraded_state unset.
  if (out.diagnostics.HasError()) return out;
  if (resp.state.IsNull()) {
    out.diagnostics.AddError("Missing Upgraded Resource State",
                             "After attempting a resource state upgrade to version " + std::to_string(schema->version) +
                                 ", the provider did not return any state data. Preventing the unexpected loss of "
                                 "resource state data. This is always an issue with the Terraform Provider and should "
                                 "be reported to the provider developer.");
    return out;
  }
  // Write-only attributes are nulled before the state leaves.
  out.upgraded_state = BlocksToEmpty(NullWriteOnly(resp.state.Raw(), schema->block), schema->block);
  return out;
}

// The output starts as the input state and private data, so every early return echoes them
// unchanged along with the errors.
ReadOutput Engine::ReadResource(const base::Context& ctx, const ReadInput& in) {
  ReadOutput out;
  out.new_state = in.current_state;
  out.private_state = in.private_state;
  std::shared_ptr<const Schema> schema;
  auto r = NewResource(in.type_name, &schema, out.diagnostics);
  if (!r) return out;
  PrivateState priv = PrivateState::Decode(in.private_state, out.diagnostics);
  if (out.diagnostics.HasError()) return out;
  priv.RemoveFrameworkKey(kImportBeforeRead);
  Value state = BlocksToNull(in.current_state, schema->block);
  ReadRequest req{Data(schema, state, "State"), priv};
  // Request and response start from the same state, so a Read that changes nothing returns that
  // state. RemoveResource makes the state null.
  ReadResponse resp{Data(schema, state, "State"), priv, {}};
  r->Read(ctx, req, resp);
  out.diagnostics.Append(resp.diagnostics);
  // The new state and private data are taken from the response even when Read reported errors.
  out.new_state = BlocksToEmpty(NullWriteOnly(resp.state.Raw(), schema->block), schema->block);
  out.private_state = resp.private_state.Encode(out.diagnostics);
  return out;
}

namespace {
// Sorts by full path string and then keeps the first occurrence of each path after WireSteps. Two
// paths that become equal under WireSteps therefore collapse into one, in the order of their
// original strings.
void SortRequiresReplace(std::vector<Path>& paths) {
  std::stable_sort(paths.begin(), paths.end(), [](const Path& a, const Path& b) { return a.String() < b.String(); });
  std::vector<Path> unique;
  for (auto& p : paths) {
    Path w = p.WireSteps();
    if (std::find(unique.begin(), unique.end(), w) == unique.end()) unique.push_back(w);
  }
  paths = std::move(unique);
}
}  // namespace

// The plan is built in order: defaults from the config, write-only attributes nulled, computed
// values marked unknown, attribute plan modifiers, and finally the resource's ModifyPlan.
PlanOutput Engine::PlanResourceChange(const base::Context& ctx, const PlanInput& in) {
  PlanOutput out;
  out.planned_state = in.proposed_new_state;
  out.planned_private = in.prior_private;
  std::shared_ptr<const Schema> schema;
  auto r = NewResource(in.type_name, &schema, out.diagnostics);
  if (!r) return out;
  const Block& block = schema->block;
  PrivateState priv = PrivateState::Decode(in.prior_private, out.diagnostics);
  if (out.diagnostics.HasError()) return out;

  const Value config = BlocksToNull(in.config, block);
  const Value prior = BlocksToNull(in.prior_state, block);
  const Value proposed = BlocksToNull(in.proposed_new_state, block);
  Value plan = proposed;
  std::vector<Path> requires_replace;

  // A null proposed state means destroy. The attribute steps are skipped, but ModifyPlan still
  // runs on the null plan.
  if (!plan.IsNull()) {
    plan = ApplyDefaults(plan, config, block);
    plan = NullWriteOnly(plan, block);
    // Example: an update that leaves every value equal to prior skips MarkComputedUnknown, so
    // computed values stay as they were. A create, where prior is null, always differs and goes
    // through it.
    if (!plan.Equals(prior)) plan = MarkComputedUnknown(plan, config, block);
    plan = RunPlanModifiers(ctx, config, plan, prior, block, &priv, &requires_replace, out.diagnostics);
    // On modifier errors the partly modified plan is returned, ModifyPlan is skipped, and
    // planned_private stays the prior private data.
    if (out.diagnostics.HasError()) {
      out.planned_state = BlocksToEmpty(plan, block);
      return out;
    }
  }

  if (auto* mp = dynamic_cast<ResourceWithModifyPlan*>(r.get())) {
    ModifyPlanRequest req{Data(schema, config, "Configuration"), Data(schema, plan, "Plan"),
                          Data(schema, prior, "State")};
    // ModifyPlan receives the paths collected so far and may replace them. It shares priv by
    // pointer, so its private-state changes reach the encode below.
    ModifyPlanResponse resp{Data(schema, plan, "Plan"), requires_replace, &priv, {}};
    mp->ModifyPlan(ctx, req, resp);
    out.diagnostics.Append(resp.diagnostics);
    plan = resp.plan.Raw();
    // Both values are taken even when ModifyPlan reported errors.
    requires_replace = resp.requires_replace;
  }

  SortRequiresReplace(requires_replace);
  // A destroy must stay null after modifiers and ModifyPlan. The non-null plan is still returned,
  // together with this error.
  if (proposed.IsNull() && !plan.IsNull()) {
    out.diagnostics.AddError(
        "Unexpected Planned Resource State on Destroy",
        "The Terraform Provider unexpectedly returned resource state data when the resource was planned for "
        "destruction. This is always an issue in the Terraform Provider and should be reported to the provider "
        "developers.\n\nEnsure all resource plan modifiers do not attempt to change resource plan data from being a "
        "null value if the request plan is a null value.");
  }
  out.planned_state = BlocksToEmpty(plan, block);
  out.requires_replace = std::move(requires_replace);
  out.planned_private = priv.Encode(out.diagnostics);
  return out;
}

// Picks the operation from which values are null. A null prior leads to Create, even if planned is
// also null. A null planned with a non-null prior leads to Delete, and anything else leads to
// Update.
ApplyOutput Engine::ApplyResourceChange(const base::Context& ctx, const ApplyInput& in) {
  ApplyOutput out;
  out.new_state = in.prior_state;
  out.private_state = in.planned_private;
  std::shared_ptr<const Schema> schema;
  auto r = NewResource(in.type_name, &schema, out.diagnostics);
  if (!r) return out;
  const Block& block = schema->block;
  const Type t = schema->ValueType();
  const Value config = BlocksToNull(in.config, block);
  const Value prior = BlocksToNull(in.prior_state, block);
  const Value planned = BlocksToNull(in.planned_state, block);

  // Create starts from an empty PrivateState and never decodes planned_private, so malformed
  // private data cannot stop a create.
  if (prior.IsNull()) {
    CreateRequest req{Data(schema, config, "Configuration"), Data(schema, planned, "Plan")};
    CreateResponse resp{Data(schema, Value::Null(t), "State"), PrivateState(), {}};
    r->Create(ctx, req, resp);
    out.diagnostics.Append(resp.diagnostics);
    // The missing-state error is added only when Create reported no error. With errors, a null
    // state is returned as it is.
    if (!out.diagnostics.HasError() && resp.state.IsNull()) {
      std::string detail =
          "The Terraform Provider unexpectedly returned no resource state after having no errors in the resource "
          "creation. This is always an issue in the Terraform Provider and should be reported to the provider "
          "developers.\n\nThe resource may have been successfully created, but Terraform is not tracking it. "
          "Applying the configuration again with no other action may result in duplicate resource errors.";
      // The import hint is added only when the resource supports import.
      if (dynamic_cast<ResourceWithImportState*>(r.get())) {
        detail += " Import the resource if the resource was actually created and Terraform should be tracking it.";
      }
      out.diagnostics.AddError("Missing Resource State After Create", detail);
    }
    out.new_state = BlocksToEmpty(NullWriteOnly(resp.state.Raw(), block), block);
    out.private_state = resp.private_state.Encode(out.diagnostics);
    return out;
  }

  PrivateState priv = PrivateState::Decode(in.planned_private, out.diagnostics);
  if (out.diagnostics.HasError()) return out;

  if (planned.IsNull()) {
    DeleteRequest req{Data(schema, prior, "State"), priv};
    DeleteResponse resp{Data(schema, prior, "State"), priv, {}};
    r->Delete(ctx, req, resp);
    out.diagnostics.Append(resp.diagnostics);
    // A delete without errors always yields a null state and cleared private data, whatever the
    // response holds.
    if (!out.diagnostics.HasError()) {
      out.new_state = Value::Null(t);
      out.private_state.clear();
      return out;
    }
    // On error, the response state, which starts as prior, is returned without NullWriteOnly.
    out.new_state = BlocksToEmpty(resp.state.Raw(), block);
    out.private_state = resp.private_state.Encode(out.diagnostics);
    return out;
  }

  UpdateRequest req{Data(schema, config, "Configuration"), Data(schema, planned, "Plan"), Data(schema, prior, "State"),
                    priv};
  // The response starts from prior, not from the planned state.
  UpdateResponse resp{Data(schema, prior, "State"), priv, {}};
  r->Update(ctx, req, resp);
  out.diagnostics.Append(resp.diagnostics);
  if (!out.diagnostics.HasError() && resp.state.IsNull()) {
    out.diagnostics.AddError("Missing Resource State After Update",
                             "The Terraform Provider unexpectedly returned no resource state after having no errors in "
                             "the resource update. This is always an issue in the Terraform Provider and should be "
                             "reported to the provider developers.");
  }
  out.new_state = BlocksToEmpty(NullWriteOnly(resp.state.Raw(), block), block);
  out.private_state = resp.private_state.Encode(out.diagnostics);
  return out;
}

// The client capabilities argument is not read.
ImportOutput Engine::ImportResourceState(const base::Context& ctx, const std::string& type, const std::string& id,
                                         const ClientCapabilities&) {
  ImportOutput out;
  std::shared_ptr<const Schema> schema;
  auto r = NewResource(type, &schema, out.diagnostics);
  if (!r) return out;
  auto* imp = dynamic_cast<ResourceWithImportState*>(r.get());
  if (!imp) {
    out.diagnostics.AddError("Resource Import Not Implemented",
                             "This resource does not support import. Please contact the provider developer for "
                             "additional information.");
    return out;
  }
  const Type t = schema->ValueType();
  ImportStateRequest req{id};
  ImportStateResponse resp{Data(schema, Value::Null(t), "State"), PrivateState(), {}};
  imp->ImportState(ctx, req, resp);
  out.diagnostics.Append(resp.diagnostics);
  if (out.diagnostics.HasError()) return out;
  Value state = NullWriteOnly(resp.state.Raw(), schema->block);
  // A null state is accepted only for an empty id. For example, id "disk-1" with a null state
  // gives the error, while "" does not.
  if (!id.empty() && state.IsNull()) {
    out.diagnostics.AddError("Missing Resource Import State",
                             "An unexpected error was encountered when importing the resource. This is always a "
                             "problem with the provider. Please give the following information to the provider "
                             "developer:\n\nResource ImportState method returned no State in response. If import is "
                             "intentionally not supported, remove the Resource type ImportState method or return an "
                             "error.");
    return out;
  }
  // Sets the marker that ReadResource removes. imported becomes true only on this path.
  resp.private_state.SetFrameworkKey(kImportBeforeRead, "true");
  out.imported = true;
  out.state = BlocksToEmpty(state, schema->block);
  out.private_state = resp.private_state.Encode(out.diagnostics);
  return out;
}

// When the data source cannot be built, the config is echoed as the state with the errors. The
// response otherwise starts as the blocks-nulled config labelled State, so configured values
// remain unless Read overwrites them.
DataReadOutput Engine::ReadDataSource(const base::Context& ctx, const std::string& type, const Value& config) {
  DataReadOutput out;
  std::shared_ptr<const Schema> schema;
  auto d = NewDataSource(type, &schema, out.diagnostics);
  if (!d) {
    out.state = config;
    return out;
  }
  Value cfg = BlocksToNull(config, schema->block);
  DataSourceReadRequest req{Data(schema, cfg, "Configuration")};
  DataSourceReadResponse resp{Data(schema, cfg, "State"), {}};
  d->Read(ctx, req, resp);
  out.diagnostics.Append(resp.diagnostics);
  out.state = BlocksToEmpty(resp.state.Raw(), schema->block);
  return out;
}

// Writes the import id as a string into one attribute. Because SetAttribute builds a null state
// with every other attribute null, id "disk-1" at path id yields an object whose id is "disk-1"
// and whose other attributes are all null.
void ImportStatePassthroughID(const Path& attr, const ImportStateRequest& req, ImportStateResponse& resp) {
  // An empty path is reported as an error, and nothing is written.
  if (attr.empty()) {
    resp.diagnostics.AddError("Resource Import Passthrough Missing Attribute Path",
                              "This is always an error in the provider. Please report the following to the provider "
                              "developer:\n\nResource ImportState path must be set to a valid attribute path that can "
                              "accept a string value.");
    return;
  }
  resp.state.SetAttribute(attr, Value::String(req.id), resp.diagnostics);
}

}  // namespace framework
