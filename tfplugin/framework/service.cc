#include "tfplugin/framework/service.h"

#include <chrono>
#include <system_error>
#include <vector>

#include "tfplugin/framework/codec.h"

namespace framework {

namespace {

ClientCapabilities Caps(const tfplugin6::ClientCapabilities& c) {
  return ClientCapabilities{c.write_only_attributes_allowed(), c.deferral_allowed()};
}

// Decodes a DynamicValue typed by `t`: msgpack first, else JSON, else null.
Value Decode(const tfplugin6::DynamicValue& dv, const Type& t, const char* what, Diagnostics& diags) {
  Value v = Value::Null(t);
  base::Error err;
  if (!dv.msgpack().empty()) {
    err = DecodeMsgpack(dv.msgpack(), t, &v);
  } else if (!dv.json().empty()) {
    err = DecodeJSON(dv.json(), t, &v);
  }
  if (!err.ok()) {
    diags.AddError("Unable to Read Request",
                   std::string("An unexpected error was encountered when decoding the ") + what +
                       " sent by Terraform. This is always an issue in the Terraform Provider or Terraform itself "
                       "and should be reported to the provider developers.\n\nError: " + err.Message());
    return Value::Null(t);
  }
  return v;
}

void Encode(const Value& v, const Type& t, tfplugin6::DynamicValue* out) { out->set_msgpack(EncodeMsgpack(v, t)); }

tfplugin6::Schema::Object::NestingMode ObjectNesting(NestingMode m) {
  switch (m) {
    case NestingMode::kSingle: return tfplugin6::Schema::Object::SINGLE;
    case NestingMode::kList: return tfplugin6::Schema::Object::LIST;
    case NestingMode::kSet: return tfplugin6::Schema::Object::SET;
    case NestingMode::kMap: return tfplugin6::Schema::Object::MAP;
    default: return tfplugin6::Schema::Object::INVALID;
  }
}

tfplugin6::Schema::NestedBlock::NestingMode BlockNesting(NestingMode m) {
  switch (m) {
    case NestingMode::kSingle: return tfplugin6::Schema::NestedBlock::SINGLE;
    case NestingMode::kList: return tfplugin6::Schema::NestedBlock::LIST;
    case NestingMode::kSet: return tfplugin6::Schema::NestedBlock::SET;
    case NestingMode::kMap: return tfplugin6::Schema::NestedBlock::MAP;
    default: return tfplugin6::Schema::NestedBlock::INVALID;
  }
}

template <class M>
void SetDescription(const std::string& plain, const std::string& markdown, M* out) {
  if (!markdown.empty()) {
    out->set_description(markdown);
    out->set_description_kind(tfplugin6::MARKDOWN);
  } else {
    out->set_description(plain);
    out->set_description_kind(tfplugin6::PLAIN);
  }
}

void AttributeToProto(const std::string& name, const Attribute& a, tfplugin6::Schema::Attribute* out) {
  out->set_name(name);
  if (a.IsNested() && a.nested) {
    auto* obj = out->mutable_nested_type();
    obj->set_nesting(ObjectNesting(a.nesting));
    for (const auto& [n, child] : a.nested->attributes) AttributeToProto(n, child, obj->add_attributes());
  } else {
    out->set_type(a.type.ToJSON());
  }
  SetDescription(a.description, a.markdown_description, out);
  out->set_required(a.required);
  out->set_optional(a.optional);
  out->set_computed(a.computed);
  out->set_sensitive(a.sensitive);
  out->set_write_only(a.write_only);
  if (!a.deprecation_message.empty()) {
    out->set_deprecated(true);
    out->set_deprecation_message(a.deprecation_message);
  }
}

void BlockToProto(const Block& b, tfplugin6::Schema::Block* out) {
  for (const auto& [name, a] : b.attributes) AttributeToProto(name, a, out->add_attributes());
  for (const auto& [name, nb] : b.blocks) {
    auto* bt = out->add_block_types();
    bt->set_type_name(name);
    bt->set_nesting(BlockNesting(nb.nesting));
    if (nb.block) BlockToProto(*nb.block, bt->mutable_block());
  }
  SetDescription(b.description, b.markdown_description, out);
  if (!b.deprecation_message.empty()) {
    out->set_deprecated(true);
    out->set_deprecation_message(b.deprecation_message);
  }
}

Type TypeOf(const std::shared_ptr<const Schema>& s) { return s ? s->ValueType() : Type::Object({}); }

}  // namespace

void ToProto(const Path& p, tfplugin6::AttributePath* out) {
  // The path is kept in a local: a range over steps() of a temporary would
  // outlive the path it belongs to.
  const Path wire = p.WireSteps();
  for (const auto& s : wire.steps()) {
    auto* step = out->add_steps();
    switch (s.kind) {
      case PathStep::Kind::kAttribute: step->set_attribute_name(s.name); break;
      case PathStep::Kind::kIndex: step->set_element_key_int(s.index); break;
      case PathStep::Kind::kKey: step->set_element_key_string(s.name); break;
      case PathStep::Kind::kSetValue: break;
    }
  }
}

void ToProto(const Diagnostics& diags, google::protobuf::RepeatedPtrField<tfplugin6::Diagnostic>* out) {
  for (const auto& d : diags) {
    auto* pd = out->Add();
    pd->set_severity(d.severity == Severity::kError ? tfplugin6::Diagnostic::ERROR : tfplugin6::Diagnostic::WARNING);
    pd->set_summary(ToValidUTF8(d.summary));
    pd->set_detail(ToValidUTF8(d.detail));
    if (d.path && !d.path->WireSteps().empty()) ToProto(*d.path, pd->mutable_attribute());
  }
}

void ToProto(const Schema& s, tfplugin6::Schema* out) {
  out->set_version(s.version);
  BlockToProto(s.block, out->mutable_block());
}

namespace {

// How often the calls in flight are asked whether the host cancelled them: a
// cancelled call's requests and waits end at most this long after.
constexpr std::chrono::milliseconds kWatchInterval(10);
// How long the watch stays after the last call ends: a run's calls come one
// after another, and each would otherwise start it anew.
constexpr std::chrono::milliseconds kWatchLinger(200);

}  // namespace

ProviderService::CallScope::CallScope(ProviderService& s, const grpc::ServerContext* rpc) : s_(s) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
  std::lock_guard<std::mutex> lock(s_.mu_);
  id_ = s_.next_call_++;
  s_.in_flight_[id_] = InFlight{cancel_, rpc};
  if (rpc != nullptr) {
    ++s_.watched_;
    s_.EnsureWatcher();
  }
}

ProviderService::CallScope::~CallScope() {
  {
    std::lock_guard<std::mutex> lock(s_.mu_);
    auto it = s_.in_flight_.find(id_);
    if (it->second.rpc != nullptr) --s_.watched_;
    s_.in_flight_.erase(it);
  }
  cancel_();  // releases the context's resources
}

ProviderService::ProviderService(std::shared_ptr<Provider> provider) : engine_(std::move(provider)) {}

ProviderService::~ProviderService() {
  {
    std::lock_guard<std::mutex> lock(mu_);
    closing_ = true;
  }
  watch_cv_.notify_all();
  if (watcher_.joinable()) watcher_.join();
}

void ProviderService::EnsureWatcher() {
  if (watching_) {
    watch_cv_.notify_all();  // it may be lingering
    return;
  }
  // A watch that has ended its run gave up the lock for good: joining it
  // here waits only for its thread to end.
  if (watcher_.joinable()) watcher_.join();
  try {
    watcher_ = std::thread([this] { Watch(); });
    watching_ = true;
  } catch (const std::system_error&) {
    // No thread to spare: calls go unwatched; StopProvider still reaches them.
  }
}

void ProviderService::Watch() {
  std::unique_lock<std::mutex> lock(mu_);
  while (!closing_) {
    if (watched_ == 0) {
      if (!watch_cv_.wait_for(lock, kWatchLinger, [&] { return closing_ || watched_ > 0; })) break;
      continue;
    }
    // IsCancelled is safe from any thread; a registered call's ServerContext
    // lives until its CallScope, which needs this lock to go, is gone.
    std::vector<base::CancelFunc> ended;
    for (auto& [id, call] : in_flight_) {
      if (call.rpc == nullptr || call.cancelled || !call.rpc->IsCancelled()) continue;
      call.cancelled = true;
      ended.push_back(call.cancel);
    }
    if (!ended.empty()) {
      // Cancelling runs the context's callbacks (aborting HTTP transfers):
      // not under the lock every call takes.
      lock.unlock();
      for (const auto& cancel : ended) cancel();
      lock.lock();
    }
    watch_cv_.wait_for(lock, kWatchInterval, [&] { return closing_; });
  }
  watching_ = false;
}

grpc::Status ProviderService::GetMetadata(grpc::ServerContext*, const tfplugin6::GetMetadataMessage::Request*,
                                          tfplugin6::GetMetadataMessage::Response* resp) {
  const auto& s = engine_.Schemas();
  resp->mutable_server_capabilities()->set_plan_destroy(true);
  resp->mutable_server_capabilities()->set_get_provider_schema_optional(true);
  for (const auto& [name, _] : s.resources) resp->add_resources()->set_type_name(name);
  for (const auto& [name, _] : s.data_sources) resp->add_data_sources()->set_type_name(name);
  ToProto(s.diagnostics, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::GetProviderSchema(grpc::ServerContext*, const tfplugin6::GetProviderSchema::Request*,
                                                tfplugin6::GetProviderSchema::Response* resp) {
  const auto& s = engine_.Schemas();
  if (s.provider) ToProto(*s.provider, resp->mutable_provider());
  else resp->mutable_provider()->mutable_block();
  for (const auto& [name, schema] : s.resources) ToProto(*schema, &(*resp->mutable_resource_schemas())[name]);
  for (const auto& [name, schema] : s.data_sources) ToProto(*schema, &(*resp->mutable_data_source_schemas())[name]);
  resp->mutable_server_capabilities()->set_plan_destroy(true);
  resp->mutable_server_capabilities()->set_get_provider_schema_optional(true);
  ToProto(s.diagnostics, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::GetResourceIdentitySchemas(grpc::ServerContext*,
                                                         const tfplugin6::GetResourceIdentitySchemas::Request*,
                                                         tfplugin6::GetResourceIdentitySchemas::Response*) {
  return grpc::Status::OK;
}

grpc::Status ProviderService::GetFunctions(grpc::ServerContext*, const tfplugin6::GetFunctions::Request*,
                                           tfplugin6::GetFunctions::Response*) {
  return grpc::Status::OK;
}

grpc::Status ProviderService::ValidateProviderConfig(grpc::ServerContext* rpc,
                                                     const tfplugin6::ValidateProviderConfig::Request* req,
                                                     tfplugin6::ValidateProviderConfig::Response* resp) {
  CallScope call(*this, rpc);
  Diagnostics diags;
  Value config = Decode(req->config(), TypeOf(engine_.Schemas().provider), "configuration", diags);
  if (!diags.HasError()) diags.Append(engine_.ValidateProviderConfig(call.ctx(), config));
  ToProto(diags, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::ConfigureProvider(grpc::ServerContext* rpc, const tfplugin6::ConfigureProvider::Request* req,
                                                tfplugin6::ConfigureProvider::Response* resp) {
  CallScope call(*this, rpc);
  Diagnostics diags;
  Value config = Decode(req->config(), TypeOf(engine_.Schemas().provider), "configuration", diags);
  if (!diags.HasError()) diags.Append(engine_.ConfigureProvider(call.ctx(), req->terraform_version(), config));
  ToProto(diags, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::ValidateResourceConfig(grpc::ServerContext* rpc,
                                                     const tfplugin6::ValidateResourceConfig::Request* req,
                                                     tfplugin6::ValidateResourceConfig::Response* resp) {
  CallScope call(*this, rpc);
  Diagnostics diags;
  auto schema = engine_.ResourceSchema(req->type_name());
  Value config = Decode(req->config(), TypeOf(schema), "configuration", diags);
  if (!diags.HasError()) {
    diags.Append(engine_.ValidateResourceConfig(call.ctx(), req->type_name(), config, Caps(req->client_capabilities())));
  }
  ToProto(diags, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::ValidateDataResourceConfig(grpc::ServerContext* rpc,
                                                         const tfplugin6::ValidateDataResourceConfig::Request* req,
                                                         tfplugin6::ValidateDataResourceConfig::Response* resp) {
  CallScope call(*this, rpc);
  Diagnostics diags;
  auto schema = engine_.DataSourceSchema(req->type_name());
  Value config = Decode(req->config(), TypeOf(schema), "configuration", diags);
  if (!diags.HasError()) diags.Append(engine_.ValidateDataSourceConfig(call.ctx(), req->type_name(), config));
  ToProto(diags, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::UpgradeResourceState(grpc::ServerContext* rpc,
                                                   const tfplugin6::UpgradeResourceState::Request* req,
                                                   tfplugin6::UpgradeResourceState::Response* resp) {
  CallScope call(*this, rpc);
  auto schema = engine_.ResourceSchema(req->type_name());
  UpgradeOutput out = engine_.UpgradeResourceState(call.ctx(), req->type_name(), req->version(), req->raw_state().json());
  if (schema && !out.diagnostics.HasError()) Encode(out.upgraded_state, schema->ValueType(), resp->mutable_upgraded_state());
  ToProto(out.diagnostics, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::ReadResource(grpc::ServerContext* rpc, const tfplugin6::ReadResource::Request* req,
                                           tfplugin6::ReadResource::Response* resp) {
  CallScope call(*this, rpc);
  Diagnostics diags;
  auto schema = engine_.ResourceSchema(req->type_name());
  const Type t = TypeOf(schema);
  ReadInput in{req->type_name(), Decode(req->current_state(), t, "prior state", diags), req->private_()};
  if (diags.HasError()) {
    *resp->mutable_new_state() = req->current_state();
    resp->set_private_(req->private_());
    ToProto(diags, resp->mutable_diagnostics());
    return grpc::Status::OK;
  }
  ReadOutput out = engine_.ReadResource(call.ctx(), in);
  Encode(out.new_state, t, resp->mutable_new_state());
  resp->set_private_(out.private_state);
  ToProto(out.diagnostics, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::PlanResourceChange(grpc::ServerContext* rpc,
                                                 const tfplugin6::PlanResourceChange::Request* req,
                                                 tfplugin6::PlanResourceChange::Response* resp) {
  CallScope call(*this, rpc);
  Diagnostics diags;
  auto schema = engine_.ResourceSchema(req->type_name());
  const Type t = TypeOf(schema);
  PlanInput in;
  in.type_name = req->type_name();
  in.prior_state = Decode(req->prior_state(), t, "prior state", diags);
  in.proposed_new_state = Decode(req->proposed_new_state(), t, "proposed new state", diags);
  in.config = Decode(req->config(), t, "configuration", diags);
  in.prior_private = req->prior_private();
  in.capabilities = Caps(req->client_capabilities());
  if (diags.HasError()) {
    ToProto(diags, resp->mutable_diagnostics());
    return grpc::Status::OK;
  }
  PlanOutput out = engine_.PlanResourceChange(call.ctx(), in);
  Encode(out.planned_state, t, resp->mutable_planned_state());
  for (const auto& p : out.requires_replace) ToProto(p, resp->add_requires_replace());
  resp->set_planned_private(out.planned_private);
  ToProto(out.diagnostics, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::ApplyResourceChange(grpc::ServerContext* rpc,
                                                  const tfplugin6::ApplyResourceChange::Request* req,
                                                  tfplugin6::ApplyResourceChange::Response* resp) {
  CallScope call(*this, rpc);
  Diagnostics diags;
  auto schema = engine_.ResourceSchema(req->type_name());
  const Type t = TypeOf(schema);
  ApplyInput in;
  in.type_name = req->type_name();
  in.prior_state = Decode(req->prior_state(), t, "prior state", diags);
  in.planned_state = Decode(req->planned_state(), t, "planned state", diags);
  in.config = Decode(req->config(), t, "configuration", diags);
  in.planned_private = req->planned_private();
  if (diags.HasError()) {
    *resp->mutable_new_state() = req->prior_state();
    resp->set_private_(req->planned_private());
    ToProto(diags, resp->mutable_diagnostics());
    return grpc::Status::OK;
  }
  ApplyOutput out = engine_.ApplyResourceChange(call.ctx(), in);
  Encode(out.new_state, t, resp->mutable_new_state());
  resp->set_private_(out.private_state);
  ToProto(out.diagnostics, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::ImportResourceState(grpc::ServerContext* rpc,
                                                  const tfplugin6::ImportResourceState::Request* req,
                                                  tfplugin6::ImportResourceState::Response* resp) {
  CallScope call(*this, rpc);
  auto schema = engine_.ResourceSchema(req->type_name());
  ImportOutput out =
      engine_.ImportResourceState(call.ctx(), req->type_name(), req->id(), Caps(req->client_capabilities()));
  if (out.imported && schema) {
    auto* r = resp->add_imported_resources();
    r->set_type_name(req->type_name());
    Encode(out.state, schema->ValueType(), r->mutable_state());
    r->set_private_(out.private_state);
  }
  ToProto(out.diagnostics, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::ReadDataSource(grpc::ServerContext* rpc, const tfplugin6::ReadDataSource::Request* req,
                                             tfplugin6::ReadDataSource::Response* resp) {
  CallScope call(*this, rpc);
  Diagnostics diags;
  auto schema = engine_.DataSourceSchema(req->type_name());
  const Type t = TypeOf(schema);
  Value config = Decode(req->config(), t, "configuration", diags);
  if (diags.HasError()) {
    ToProto(diags, resp->mutable_diagnostics());
    return grpc::Status::OK;
  }
  DataReadOutput out = engine_.ReadDataSource(call.ctx(), req->type_name(), config);
  Encode(out.state, t, resp->mutable_state());
  ToProto(out.diagnostics, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::StopProvider(grpc::ServerContext*, const tfplugin6::StopProvider::Request*,
                                           tfplugin6::StopProvider::Response*) {
  // Cancels the calls in flight now; calls that start later get fresh contexts.
  std::vector<base::CancelFunc> calls;
  {
    std::lock_guard<std::mutex> lock(mu_);
    for (const auto& [_, call] : in_flight_) calls.push_back(call.cancel);
  }
  for (const auto& cancel : calls) cancel();
  return grpc::Status::OK;
}

}  // namespace framework
