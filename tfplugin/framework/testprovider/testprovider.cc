/*
 * Implements a test provider whose one resource and one data source keep everything in state
 * alone, with nothing behind them. The provider hands out fresh thingResource and echoDataSource
 * instances from factories. thingResource fills its computed values (id, size, disks, the network
 * gateway, port protocols, revision) from the plan in Create and Update, and fills them again in
 * Read for imported objects. Its optional fault attribute makes it misbehave on purpose. Import
 * and Update write the private key "adopted", which ModifyPlan reads to warn about adopted things;
 * ModifyPlan also warns on destroy plans.
 */
#include "tfplugin/framework/testprovider/testprovider.h"

#include <cctype>
#include <chrono>

#include "tfplugin/framework/planmodifiers.h"
#include "tfplugin/framework/timeouts.h"
#include "tfplugin/framework/validators.h"

namespace fwtest {

using namespace framework;  // NOLINT: test-only code, brevity wins

namespace {

// Element type of the disks list. Its members must match the slot and gb nested attributes in
// Schema, with Int64 carried as Number.
Type DiskType() { return Type::Object({{"slot", Type::Number()}, {"gb", Type::Number()}}); }
Type NetworkType() { return Type::Object({{"cidr", Type::String()}, {"gateway", Type::String()}}); }

struct thingModel {
  types::String ID, Name, Zone, Mode, Password, Fault;
  types::Int64 Size, Revision;
  types::Bool HasPassword;
  Value Labels, Network, Disks, Ports;
  timeouts::Field<{
      .create = std::chrono::minutes(20),
      .update = std::chrono::minutes(20),
      .remove = std::chrono::minutes(20),
  }>
      Timeouts;

  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("name", Name);
    b("zone", Zone);
    b("mode", Mode);
    b("password", Password);
    b("fault", Fault);
    b("size", Size);
    b("revision", Revision);
    b("has_password", HasPassword);
    b("labels", Labels);
    b("network", Network);
    b("disks", Disks);
    b("ports", Ports);
    b("timeouts", Timeouts);
  }
};

// Builds a single-element list. For example, size 10 gives [{slot 0, gb 10}], so the caller must
// already have made size known.
Value DisksFor(int64_t size) {
  return Value::List(DiskType(), {Value::Object(DiskType(), {{"slot", Value::Int(0)}, {"gb", Value::Int(size)}})});
}

// Fills the network's computed gateway where the plan left it unknown.
Value NetworkFor(const Value& planned) {
  // A null network is returned as it is, and an unknown one becomes a typed null object. Only a
  // known object gets its gateway filled; for example, cidr "a" gives gateway "a-gw". A gateway
  // that is already known is kept unchanged.
  if (!planned.IsKnown()) return planned.IsUnknown() ? Value::Null(NetworkType()) : planned;
  Value gw = planned.Attr("gateway");
  if (gw.IsUnknown()) gw = Value::String(planned.Attr("cidr").AsString() + "-gw");
  return Value::Object(NetworkType(), {{"cidr", planned.Attr("cidr")}, {"gateway", gw}});
}

// Element type of the ports set, matching the number and proto nested attributes in Schema.
Type PortType() { return Type::Object({{"number", Type::Number()}, {"proto", Type::String()}}); }

// Fills the computed protocol of set elements the plan left unknown.
Value PortsFor(const Value& planned) {
  // A null or unknown set passes through unchanged. Otherwise each element keeps its number, and a
  // proto that is already known stays as it is.
  if (!planned.IsKnown()) return planned;
  std::vector<Value> out;
  for (const auto& e : planned.Elements()) {
    Value proto = e.Attr("proto");
    if (proto.IsUnknown()) proto = Value::String("tcp");
    out.push_back(Value::Object(PortType(), {{"number", e.Attr("number")}, {"proto", proto}}));
  }
  return Value::Set(PortType(), std::move(out));
}

// Import and plan modification are both mixed in, so that the private-state round trip between
// ImportState, ModifyPlan and Update can be exercised.
class thingResource final : public Resource, public ResourceWithImportState, public ResourceWithModifyPlan {
 public:
  void Metadata(const ResourceMetadataRequest& req, ResourceMetadataResponse& resp) override {
    resp.type_name = req.provider_type_name + "_fwtest_thing";
  }

  void Schema(ResourceSchemaResponse& resp) override {
    auto& a = resp.schema.block.attributes;
    // The id is known only after Create. UseStateForUnknown carries the stored id into later plans
    // so that it does not show as unknown.
    a["id"] = StringAttribute().Computed().PlanModifiers({planmodifier::UseStateForUnknown()});
    a["name"] = StringAttribute().Required().Validators({stringvalidator::LengthBetween(1, 32)});
    // Changing the zone forces the thing to be replaced rather than updated.
    a["zone"] = StringAttribute().Optional().PlanModifiers({planmodifier::RequiresReplace()});
    a["size"] = Int64Attribute().Optional().Computed().Validators({int64validator::AtLeast(1)});
    a["mode"] = StringAttribute()
                    .Optional()
                    .Computed()
                    .Default(Value::String("fast"))
                    .Validators({stringvalidator::OneOf({"fast", "slow"})});
    // Write-only: Create records only whether it was set, and never stores its value.
    a["password"] = StringAttribute().Optional().WriteOnly().Validators({stringvalidator::LengthAtLeast(8)});
    a["has_password"] = BoolAttribute().Computed().PlanModifiers({planmodifier::UseStateForUnknown()});
    a["labels"] = SetAttribute(Type::String())
                      .Optional()
                      .Sensitive()
                      .Validators({setvalidator::SizeAtMost(3),
                                   setvalidator::ValueStringsAre({stringvalidator::LengthAtMost(8)})});
    a["network"] = SingleNestedAttribute(
                       {{"cidr", StringAttribute().Required()},
                        {"gateway", StringAttribute().Computed().PlanModifiers({planmodifier::UseStateForUnknown()})}})
                       .Optional();
    a["disks"] =
        ListNestedAttribute({{"slot", Int64Attribute().Computed()}, {"gb", Int64Attribute().Computed()}}).Computed();
    a["revision"] = Int64Attribute().Computed();
    a["ports"] = SetNestedAttribute({{"number", Int64Attribute().Required()}, {"proto", StringAttribute().Computed()}})
                     .Optional();
    // Selects one deliberate misbehaviour: an unknown revision after create, an update that writes
    // no new state, or a name rewritten during planning.
    a["fault"] = StringAttribute().Optional().Validators(
        {stringvalidator::OneOf({"create-unknown", "update-nostate", "plan-change"})});
    // The block comes from the Timeouts member's own type, so the schema and the model cannot
    // disagree about the defaults.
    resp.schema.block.blocks["timeouts"] = decltype(thingModel::Timeouts)::Block();
  }

  void Create(const base::Context&, const CreateRequest& req, CreateResponse& resp) override {
    thingModel m;
    // Both plan and config are read. has_password is derived from the config's password, not from
    // the plan's.
    req.plan.Get(m, resp.diagnostics);
    thingModel cfg;
    req.config.Get(cfg, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    // Read as a real resource reads it, for the error on a duration that
    // does not parse; making a thing takes no time.
    m.Timeouts.Limit(timeouts::Operation::kCreate, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    m.ID = types::StringValue("th-" + m.Name.ValueString());
    if (m.Size.IsUnknown()) m.Size = types::Int64Value(10);
    m.HasPassword = types::BoolValue(!cfg.Password.IsNull());
    // Nulled before the state is written, so the write-only value is never stored.
    m.Password = types::String::Null();
    m.Network = NetworkFor(m.Network);
    m.Disks = DisksFor(m.Size.ValueInt64());
    m.Ports = PortsFor(m.Ports);
    // The create-unknown fault leaves revision unknown in the applied state on purpose; otherwise
    // a new thing starts at revision 1.
    m.Revision = m.Fault.ValueString() == "create-unknown" ? types::Int64::Unknown() : types::Int64Value(1);
    resp.state.Set(m, resp.diagnostics);
  }

  void Read(const base::Context&, const ReadRequest& req, ReadResponse& resp) override {
    thingModel m;
    req.state.Get(m, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    // Imported things arrive with only id and name: fill what the object has.
    if (m.Size.IsNull()) m.Size = types::Int64Value(10);
    if (m.Mode.IsNull()) m.Mode = types::StringValue("fast");
    if (m.HasPassword.IsNull()) m.HasPassword = types::BoolValue(false);
    if (m.Revision.IsNull()) m.Revision = types::Int64Value(1);
    if (m.Disks.IsNull()) m.Disks = DisksFor(m.Size.ValueInt64());
    resp.state.Set(m, resp.diagnostics);
  }

  void Update(const base::Context&, const UpdateRequest& req, UpdateResponse& resp) override {
    thingModel plan, prior;
    req.plan.Get(plan, resp.diagnostics);
    req.state.Get(prior, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    plan.Timeouts.Limit(timeouts::Operation::kUpdate, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    // Returns before resp.state is set.
    if (plan.Fault.ValueString() == "update-nostate") return;  // stale state on purpose
    // An omitted size grows by one on each update: a prior size of 10 becomes 11, and disks then
    // follow the new size.
    if (plan.Size.IsUnknown()) plan.Size = types::Int64Value(prior.Size.ValueInt64() + 1);
    // Revision always counts up from the prior state, so prior 1 gives 2.
    plan.Revision = types::Int64Value(prior.Revision.ValueInt64() + 1);
    plan.Network = NetworkFor(plan.Network);
    plan.Disks = DisksFor(plan.Size.ValueInt64());
    plan.Ports = PortsFor(plan.Ports);
    resp.state.Set(plan, resp.diagnostics);
    // Overwrites the key so that ModifyPlan's check for "true" no longer matches, and later plans
    // stop warning.
    resp.private_state.SetKey("adopted", "", resp.diagnostics);
  }

  void Delete(const base::Context&, const DeleteRequest&, DeleteResponse&) override {}

  void ImportState(const base::Context&, const ImportStateRequest& req, ImportStateResponse& resp) override {
    // Uses the same "th-" prefix that Create puts in front of the name. For example, import ID
    // "abc" gives id "th-abc" and name "abc".
    resp.state.SetAttribute(Path::Root("id"), Value::String("th-" + req.id), resp.diagnostics);
    resp.state.SetAttribute(Path::Root("name"), Value::String(req.id), resp.diagnostics);
    // Private state set here reaches ModifyPlan, which warns on every plan until Update overwrites
    // the key.
    resp.private_state.SetKey("adopted", "true", resp.diagnostics);
  }

  void ModifyPlan(const base::Context&, const ModifyPlanRequest& req, ModifyPlanResponse& resp) override {
    // A null plan means the thing is being destroyed. The id is read from the prior state and
    // shown as "?" when it is not known.
    if (req.plan.IsNull()) {
      Value id = req.state.GetAttribute(Path::Root("id"));
      resp.diagnostics.AddWarning(
          "Destroying a thing",
          "The thing " + (id.IsKnown() ? id.AsString() : std::string("?")) + " will be forgotten.");
      return;
    }
    auto adopted = resp.private_state->GetKey("adopted", resp.diagnostics);
    if (adopted && *adopted == "true") {
      resp.diagnostics.AddWarning("Adopted thing", "This thing was imported; its next update releases it.");
    }
    // The name is rewritten after the user's plan is set, so that the planned value differs from
    // the config.
    if (req.plan.GetAttribute(Path::Root("fault")).Equals(Value::String("plan-change"))) {
      resp.plan.SetAttribute(Path::Root("name"), Value::String("changed-by-plan"), resp.diagnostics);
    }
  }
};

class echoDataSource final : public DataSource {
 public:
  void Metadata(const DataSourceMetadataRequest& req, DataSourceMetadataResponse& resp) override {
    resp.type_name = req.provider_type_name + "_fwtest_echo";
  }
  void Schema(DataSourceSchemaResponse& resp) override {
    auto& a = resp.schema.block.attributes;
    a["input"] = StringAttribute().Required();
    a["output"] = StringAttribute().Computed();
    a["length"] = Int64Attribute().Computed();
  }
  void Read(const base::Context&, const DataSourceReadRequest& req, DataSourceReadResponse& resp) override {
    types::String input;
    req.config.GetAttribute(Path::Root("input"), &input, resp.diagnostics);
    std::string out = input.ValueString();
    // The cast to unsigned char keeps std::toupper defined for bytes above 127. Only single bytes
    // change, so the length stays the same.
    for (auto& c : out) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
    resp.state.SetAttribute(Path::Root("output"), types::StringValue(out), resp.diagnostics);
    // The byte count of the output. For example, input "abc" gives output "ABC" and length 3.
    resp.state.SetAttribute(Path::Root("length"), types::Int64Value(static_cast<int64_t>(out.size())),
                            resp.diagnostics);
  }
};

class testProvider final : public Provider {
 public:
  explicit testProvider(std::string version) : version_(std::move(version)) {}
  void Metadata(ProviderMetadataResponse& resp) override {
    resp.type_name = "kalvora";
    resp.version = version_;
  }
  void Schema(ProviderSchemaResponse& resp) override {
    resp.schema.block.attributes["token"] = StringAttribute().Optional().Sensitive();
    resp.schema.block.attributes["endpoint"] = StringAttribute().Optional();
    resp.schema.block.attributes["project_id"] = Int64Attribute().Optional().Validators({int64validator::AtLeast(1)});
  }
  void Configure(const base::Context&, const ProviderConfigureRequest&, ProviderConfigureResponse& resp) override {
    // A plain string handed on as the data for configured resources and data sources.
    resp.resource_data = std::string("configured");
    resp.data_source_data = std::string("configured");
  }
  std::vector<ResourceFactory> Resources() override {
    // Each call makes a new resource instance, so instances share no state.
    return {[] { return std::make_unique<thingResource>(); }};
  }
  std::vector<DataSourceFactory> DataSources() override {
    return {[] { return std::make_unique<echoDataSource>(); }};
  }

 private:
  std::string version_;
};

}  // namespace

std::shared_ptr<Provider> NewProvider(std::string version) {
  return std::make_shared<testProvider>(std::move(version));
}

}  // namespace fwtest
