/*
 * Serves the tfplugin6 gRPC protocol on top of the engine. Each RPC entry point passes its request
 * to Start, which registers a cancellable call and runs the matching Handle overload on a pool
 * thread, or inline when none is free. Answer closes the call with Finish. Handlers decode
 * DynamicValues against the schema's value type, call the engine, encode results as msgpack, and
 * convert diagnostics, paths and schemas to protobuf. in_flight_, guarded by mu_, maps call ids to
 * cancel functions and owns each gRPC call's reactor. OnDone removes an entry through Forget, and
 * StopCalls cancels every current entry. Decode faults become diagnostics under an OK status; only
 * an escaping exception gives a non-OK status.
 */
#include "tfplugin/framework/service.h"

#include <functional>
#include <utility>
#include <vector>

#include "tfplugin/framework/codec.h"

namespace framework {

namespace {

// Aggregate order matters: write-only permission first, then deferral.
ClientCapabilities Caps(const tfplugin6::ClientCapabilities& c) {
  return ClientCapabilities{c.write_only_attributes_allowed(), c.deferral_allowed()};
}

// Decodes a DynamicValue typed by `t`: msgpack first, else JSON, else null.
Value Decode(const tfplugin6::DynamicValue& dv, const Type& t, const char* what, Diagnostics& diags) {
  // Starts as the typed null so an empty DynamicValue decodes to null of the right type.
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
                       "and should be reported to the provider developers.\n\nError: " +
                       err.Message());
    // On a decode error the partly decoded value is dropped for a typed null, and the fault is
    // added to the caller's diagnostics.
    return Value::Null(t);
  }
  return v;
}

// Responses are always sent as msgpack, whatever encoding the request used.
void Encode(const Value& v, const Type& t, tfplugin6::DynamicValue* out) { out->set_msgpack(EncodeMsgpack(v, t)); }

// Nested attributes only reach this with a nesting other than kNone, so INVALID is not expected
// from AttributeToProto.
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

// Nested attributes send a nested_type with their children, converted recursively, and no type;
// plain attributes send their type as JSON.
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
  // An attribute is marked deprecated only when it has a message.
  if (!a.deprecation_message.empty()) {
    out->set_deprecated(true);
    out->set_deprecation_message(a.deprecation_message);
  }
}

// Each nested block becomes a block_types entry named by its key, and its Block recurses; a nested
// block without a Block sends only a name and nesting.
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

// An unknown type name gives an empty object type, so decoding still runs and reports its own
// errors.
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
      // Index steps become integer element keys and key steps become string element keys.
      case PathStep::Kind::kIndex: step->set_element_key_int(s.index); break;
      case PathStep::Kind::kKey: step->set_element_key_string(s.name); break;
      case PathStep::Kind::kSetValue: break;
    }
  }
}

void ToProto(const Diagnostics& diags, google::protobuf::RepeatedPtrField<tfplugin6::Diagnostic>* out) {
  for (const auto& d : diags) {
    auto* pd = out->Add();
    // Any severity other than error is sent as a warning.
    pd->set_severity(d.severity == Severity::kError ? tfplugin6::Diagnostic::ERROR : tfplugin6::Diagnostic::WARNING);
    // proto3 string fields carry UTF-8, so summary and detail are made valid before sending.
    pd->set_summary(ToValidUTF8(d.summary));
    pd->set_detail(ToValidUTF8(d.detail));
    // A path is attached only when it has wire steps, so root-level diagnostics carry no
    // attribute.
    if (d.path && !d.path->WireSteps().empty()) ToProto(*d.path, pd->mutable_attribute());
  }
}

void ToProto(const Schema& s, tfplugin6::Schema* out) {
  out->set_version(s.version);
  BlockToProto(s.block, out->mutable_block());
}

// A call that came over gRPC: gRPC reports its cancellation and its end here.
class ProviderService::GrpcCall final : public grpc::ServerUnaryReactor {
 public:
  // Holds the service by reference, so the service must outlive every call registered with it.
  GrpcCall(ProviderService& s, uint64_t id, base::CancelFunc cancel) : s_(s), id_(id), cancel_(std::move(cancel)) {}

  // The host cancelled the call, its deadline passed or the server is going
  // away: the handler's requests and waits end now. Cancelling runs the
  // context's callbacks (aborting HTTP transfers), which take no time.
  void OnCancel() override { cancel_(); }
  // gRPC is done with the call (answered, or gone): the registration and
  // this reactor go.
  void OnDone() override { s_.Forget(id_); }

 private:
  ProviderService& s_;
  const uint64_t id_;
  const base::CancelFunc cancel_;
};

// Registers work that did not come over gRPC, with no reactor, so StopCalls cancels it too. Its id
// comes from the same counter as gRPC calls, so ids never collide.
ProviderService::CallScope::CallScope(ProviderService& s) : s_(s) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  ctx_ = ctx;
  cancel_ = cancel;
  std::lock_guard<std::mutex> lock(s_.mu_);
  id_ = s_.next_call_++;
  s_.in_flight_.emplace(id_, InFlight{cancel_, nullptr});
}

// The entry goes under the lock first, then the context is cancelled with the lock released.
ProviderService::CallScope::~CallScope() {
  {
    std::lock_guard<std::mutex> lock(s_.mu_);
    s_.in_flight_.erase(id_);
  }
  cancel_();  // releases the context's resources
}

ProviderService::ProviderService(std::shared_ptr<Provider> provider) : engine_(std::move(provider)) {}

ProviderService::~ProviderService() = default;

namespace {

// Answers a gRPC call with what its handler returns; an exception escaping
// the handler becomes the answer gRPC's sync server gives it, so the call
// ends and the plugin keeps serving. Finish is the last act on the call, here
// and wherever this is called: gRPC may run OnDone at once, on a thread of
// its own, and OnDone frees the reactor, and gRPC the request and the
// response with it.
template <class Handler>
void Answer(grpc::ServerUnaryReactor* reactor, Handler handle) {
  grpc::Status status;
  try {
    status = handle();
  } catch (...) {
    status = grpc::Status(grpc::StatusCode::UNKNOWN, "Unexpected error in RPC handling");
  }
  // Nothing may follow: the reactor, the request and the response may be gone
  // once Finish returns.
  reactor->Finish(std::move(status));
}

}  // namespace

template <class Request, class Response>
grpc::ServerUnaryReactor* ProviderService::Start(const Request* req, Response* resp) {
  // Each call gets its own context rooted in Background, not in gRPC's context. Cancellation
  // reaches it only through OnCancel, StopCalls or Forget.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  GrpcCall* reactor = nullptr;
  {
    std::lock_guard<std::mutex> lock(mu_);
    const uint64_t id = next_call_++;
    auto call = std::make_unique<GrpcCall>(*this, id, cancel);
    reactor = call.get();
    // The entry, which owns the reactor, is in the map before gRPC sees the reactor, so OnDone's
    // Forget finds it.
    in_flight_.emplace(id, InFlight{cancel, std::move(call)});
  }
  // The request, the response and the reactor live until gRPC's OnDone,
  // which comes only after Finish (gRPC holds a Finish made before this
  // function returns until it has the reactor).
  std::function<void()> run = [this, ctx = ctx, req, resp, reactor] {
    // The one statement: Answer's last act may free the reactor, the request
    // and the response.
    Answer(reactor, [&] { return Handle(ctx, *req, resp); });
  };
  // Without a thread to spare the call still gets its answer, on gRPC's
  // thread.
  if (!threads_.Run(run)) run();
  return reactor;
}

// extract removes the entry under the lock, so a second Forget, or an id already gone, returns
// early without cancelling twice.
void ProviderService::Forget(uint64_t id) {
  InFlight call;
  {
    std::lock_guard<std::mutex> lock(mu_);
    auto node = in_flight_.extract(id);
    if (node.empty()) return;
    call = std::move(node.mapped());
  }
  // Not under the lock: cancelling runs the context's callbacks, and the
  // reactor (the caller of this) goes with `call`.
  call.cancel();  // releases the context's resources
}

void ProviderService::StopCalls() {
  // Cancels the calls in flight now; calls that start later get fresh contexts.
  std::vector<base::CancelFunc> calls;
  {
    std::lock_guard<std::mutex> lock(mu_);
    // Cancel functions are copied under the lock and run after it is released, so their callbacks
    // never run with mu_ held.
    for (const auto& [_, call] : in_flight_) calls.push_back(call.cancel);
  }
  for (const auto& cancel : calls) cancel();
}

grpc::ServerUnaryReactor* ProviderService::GetMetadata(grpc::CallbackServerContext*,
                                                       const tfplugin6::GetMetadataMessage::Request* req,
                                                       tfplugin6::GetMetadataMessage::Response* resp) {
  // Every entry point except StopProvider goes through Start.
  return Start(req, resp);
}

grpc::ServerUnaryReactor* ProviderService::GetProviderSchema(grpc::CallbackServerContext*,
                                                             const tfplugin6::GetProviderSchema::Request* req,
                                                             tfplugin6::GetProviderSchema::Response* resp) {
  return Start(req, resp);
}

grpc::ServerUnaryReactor* ProviderService::GetResourceIdentitySchemas(
    grpc::CallbackServerContext*, const tfplugin6::GetResourceIdentitySchemas::Request* req,
    tfplugin6::GetResourceIdentitySchemas::Response* resp) {
  return Start(req, resp);
}

grpc::ServerUnaryReactor* ProviderService::GetFunctions(grpc::CallbackServerContext*,
                                                        const tfplugin6::GetFunctions::Request* req,
                                                        tfplugin6::GetFunctions::Response* resp) {
  return Start(req, resp);
}

grpc::ServerUnaryReactor* ProviderService::ValidateProviderConfig(grpc::CallbackServerContext*,
                                                                  const tfplugin6::ValidateProviderConfig::Request* req,
                                                                  tfplugin6::ValidateProviderConfig::Response* resp) {
  return Start(req, resp);
}

grpc::ServerUnaryReactor* ProviderService::ConfigureProvider(grpc::CallbackServerContext*,
                                                             const tfplugin6::ConfigureProvider::Request* req,
                                                             tfplugin6::ConfigureProvider::Response* resp) {
  return Start(req, resp);
}

grpc::ServerUnaryReactor* ProviderService::ValidateResourceConfig(grpc::CallbackServerContext*,
                                                                  const tfplugin6::ValidateResourceConfig::Request* req,
                                                                  tfplugin6::ValidateResourceConfig::Response* resp) {
  return Start(req, resp);
}

grpc::ServerUnaryReactor* ProviderService::ValidateDataResourceConfig(
    grpc::CallbackServerContext*, const tfplugin6::ValidateDataResourceConfig::Request* req,
    tfplugin6::ValidateDataResourceConfig::Response* resp) {
  return Start(req, resp);
}

grpc::ServerUnaryReactor* ProviderService::UpgradeResourceState(grpc::CallbackServerContext*,
                                                                const tfplugin6::UpgradeResourceState::Request* req,
                                                                tfplugin6::UpgradeResourceState::Response* resp) {
  return Start(req, resp);
}

grpc::ServerUnaryReactor* ProviderService::ReadResource(grpc::CallbackServerContext*,
                                                        const tfplugin6::ReadResource::Request* req,
                                                        tfplugin6::ReadResource::Response* resp) {
  return Start(req, resp);
}

grpc::ServerUnaryReactor* ProviderService::PlanResourceChange(grpc::CallbackServerContext*,
                                                              const tfplugin6::PlanResourceChange::Request* req,
                                                              tfplugin6::PlanResourceChange::Response* resp) {
  return Start(req, resp);
}

grpc::ServerUnaryReactor* ProviderService::ApplyResourceChange(grpc::CallbackServerContext*,
                                                               const tfplugin6::ApplyResourceChange::Request* req,
                                                               tfplugin6::ApplyResourceChange::Response* resp) {
  return Start(req, resp);
}

grpc::ServerUnaryReactor* ProviderService::ImportResourceState(grpc::CallbackServerContext*,
                                                               const tfplugin6::ImportResourceState::Request* req,
                                                               tfplugin6::ImportResourceState::Response* resp) {
  return Start(req, resp);
}

grpc::ServerUnaryReactor* ProviderService::ReadDataSource(grpc::CallbackServerContext*,
                                                          const tfplugin6::ReadDataSource::Request* req,
                                                          tfplugin6::ReadDataSource::Response* resp) {
  return Start(req, resp);
}

grpc::ServerUnaryReactor* ProviderService::StopProvider(grpc::CallbackServerContext* rpc,
                                                        const tfplugin6::StopProvider::Request* req,
                                                        tfplugin6::StopProvider::Response* resp) {
  // StopProvider runs inline on gRPC's thread and is never registered in in_flight_, so the
  // StopCalls it triggers does not cancel it.
  grpc::ServerUnaryReactor* reactor = rpc->DefaultReactor();
  // Returning the pointer is safe after Finish: gRPC holds a Finish made
  // before this function returns until it has the reactor.
  Answer(reactor, [&] { return Handle(base::Context::Background(), *req, resp); });
  return reactor;
}

// Lists only type names plus schema-load diagnostics, and advertises that GetProviderSchema is
// optional and destroy plans are supported.
grpc::Status ProviderService::Handle(const base::Context&, const tfplugin6::GetMetadataMessage::Request&,
                                     tfplugin6::GetMetadataMessage::Response* resp) {
  const auto& s = engine_.Schemas();
  resp->mutable_server_capabilities()->set_plan_destroy(true);
  resp->mutable_server_capabilities()->set_get_provider_schema_optional(true);
  for (const auto& [name, _] : s.resources) resp->add_resources()->set_type_name(name);
  for (const auto& [name, _] : s.data_sources) resp->add_data_sources()->set_type_name(name);
  ToProto(s.diagnostics, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::Handle(const base::Context&, const tfplugin6::GetProviderSchema::Request&,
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

grpc::Status ProviderService::Handle(const base::Context&, const tfplugin6::GetResourceIdentitySchemas::Request&,
                                     tfplugin6::GetResourceIdentitySchemas::Response*) {
  // Sends an empty response: no identity schemas are offered.
  return grpc::Status::OK;
}

grpc::Status ProviderService::Handle(const base::Context&, const tfplugin6::GetFunctions::Request&,
                                     tfplugin6::GetFunctions::Response*) {
  // Sends an empty response: no functions are offered.
  return grpc::Status::OK;
}

grpc::Status ProviderService::Handle(const base::Context& ctx, const tfplugin6::ValidateProviderConfig::Request& req,
                                     tfplugin6::ValidateProviderConfig::Response* resp) {
  Diagnostics diags;
  Value config = Decode(req.config(), TypeOf(engine_.Schemas().provider), "configuration", diags);
  // The engine is called only when the configuration decoded.
  if (!diags.HasError()) diags.Append(engine_.ValidateProviderConfig(ctx, config));
  ToProto(diags, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::Handle(const base::Context& ctx, const tfplugin6::ConfigureProvider::Request& req,
                                     tfplugin6::ConfigureProvider::Response* resp) {
  Diagnostics diags;
  Value config = Decode(req.config(), TypeOf(engine_.Schemas().provider), "configuration", diags);
  if (!diags.HasError()) diags.Append(engine_.ConfigureProvider(ctx, req.terraform_version(), config));
  ToProto(diags, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::Handle(const base::Context& ctx, const tfplugin6::ValidateResourceConfig::Request& req,
                                     tfplugin6::ValidateResourceConfig::Response* resp) {
  Diagnostics diags;
  auto schema = engine_.ResourceSchema(req.type_name());
  // An unknown resource type decodes against an empty object; the engine gets the type name and
  // reports on it.
  Value config = Decode(req.config(), TypeOf(schema), "configuration", diags);
  if (!diags.HasError()) {
    diags.Append(engine_.ValidateResourceConfig(ctx, req.type_name(), config, Caps(req.client_capabilities())));
  }
  ToProto(diags, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::Handle(const base::Context& ctx,
                                     const tfplugin6::ValidateDataResourceConfig::Request& req,
                                     tfplugin6::ValidateDataResourceConfig::Response* resp) {
  Diagnostics diags;
  auto schema = engine_.DataSourceSchema(req.type_name());
  Value config = Decode(req.config(), TypeOf(schema), "configuration", diags);
  if (!diags.HasError()) diags.Append(engine_.ValidateDataSourceConfig(ctx, req.type_name(), config));
  ToProto(diags, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::Handle(const base::Context& ctx, const tfplugin6::UpgradeResourceState::Request& req,
                                     tfplugin6::UpgradeResourceState::Response* resp) {
  auto schema = engine_.ResourceSchema(req.type_name());
  // Only the JSON form of the raw state is passed on. The engine gets it even when the schema is
  // unknown, but a result is encoded only with a schema and no errors.
  UpgradeOutput out = engine_.UpgradeResourceState(ctx, req.type_name(), req.version(), req.raw_state().json());
  if (schema && !out.diagnostics.HasError())
    Encode(out.upgraded_state, schema->ValueType(), resp->mutable_upgraded_state());
  ToProto(out.diagnostics, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::Handle(const base::Context& ctx, const tfplugin6::ReadResource::Request& req,
                                     tfplugin6::ReadResource::Response* resp) {
  Diagnostics diags;
  auto schema = engine_.ResourceSchema(req.type_name());
  const Type t = TypeOf(schema);
  ReadInput in{req.type_name(), Decode(req.current_state(), t, "prior state", diags), req.private_()};
  if (diags.HasError()) {
    *resp->mutable_new_state() = req.current_state();
    resp->set_private_(req.private_());
    ToProto(diags, resp->mutable_diagnostics());
    return grpc::Status::OK;
  }
  ReadOutput out = engine_.ReadResource(ctx, in);
  Encode(out.new_state, t, resp->mutable_new_state());
  resp->set_private_(out.private_state);
  ToProto(out.diagnostics, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::Handle(const base::Context& ctx, const tfplugin6::PlanResourceChange::Request& req,
                                     tfplugin6::PlanResourceChange::Response* resp) {
  Diagnostics diags;
  auto schema = engine_.ResourceSchema(req.type_name());
  const Type t = TypeOf(schema);
  PlanInput in;
  in.type_name = req.type_name();
  // All three values are decoded before checking, so every decode fault is reported at once.
  in.prior_state = Decode(req.prior_state(), t, "prior state", diags);
  in.proposed_new_state = Decode(req.proposed_new_state(), t, "proposed new state", diags);
  in.config = Decode(req.config(), t, "configuration", diags);
  in.prior_private = req.prior_private();
  in.capabilities = Caps(req.client_capabilities());
  if (diags.HasError()) {
    ToProto(diags, resp->mutable_diagnostics());
    return grpc::Status::OK;
  }
  PlanOutput out = engine_.PlanResourceChange(ctx, in);
  Encode(out.planned_state, t, resp->mutable_planned_state());
  // Each replacement path is converted on its own.
  for (const auto& p : out.requires_replace) ToProto(p, resp->add_requires_replace());
  resp->set_planned_private(out.planned_private);
  ToProto(out.diagnostics, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::Handle(const base::Context& ctx, const tfplugin6::ApplyResourceChange::Request& req,
                                     tfplugin6::ApplyResourceChange::Response* resp) {
  Diagnostics diags;
  auto schema = engine_.ResourceSchema(req.type_name());
  const Type t = TypeOf(schema);
  ApplyInput in;
  in.type_name = req.type_name();
  in.prior_state = Decode(req.prior_state(), t, "prior state", diags);
  in.planned_state = Decode(req.planned_state(), t, "planned state", diags);
  in.config = Decode(req.config(), t, "configuration", diags);
  in.planned_private = req.planned_private();
  if (diags.HasError()) {
    *resp->mutable_new_state() = req.prior_state();
    resp->set_private_(req.planned_private());
    ToProto(diags, resp->mutable_diagnostics());
    return grpc::Status::OK;
  }
  ApplyOutput out = engine_.ApplyResourceChange(ctx, in);
  Encode(out.new_state, t, resp->mutable_new_state());
  resp->set_private_(out.private_state);
  ToProto(out.diagnostics, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::Handle(const base::Context& ctx, const tfplugin6::ImportResourceState::Request& req,
                                     tfplugin6::ImportResourceState::Response* resp) {
  auto schema = engine_.ResourceSchema(req.type_name());
  ImportOutput out = engine_.ImportResourceState(ctx, req.type_name(), req.id(), Caps(req.client_capabilities()));
  // An import adds a resource only when the engine reports one and the type has a schema;
  // otherwise only diagnostics are sent.
  if (out.imported && schema) {
    auto* r = resp->add_imported_resources();
    r->set_type_name(req.type_name());
    Encode(out.state, schema->ValueType(), r->mutable_state());
    r->set_private_(out.private_state);
  }
  ToProto(out.diagnostics, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::Handle(const base::Context& ctx, const tfplugin6::ReadDataSource::Request& req,
                                     tfplugin6::ReadDataSource::Response* resp) {
  Diagnostics diags;
  auto schema = engine_.DataSourceSchema(req.type_name());
  const Type t = TypeOf(schema);
  Value config = Decode(req.config(), t, "configuration", diags);
  if (diags.HasError()) {
    ToProto(diags, resp->mutable_diagnostics());
    return grpc::Status::OK;
  }
  DataReadOutput out = engine_.ReadDataSource(ctx, req.type_name(), config);
  // The state read is encoded with the same type as the decoded configuration.
  Encode(out.state, t, resp->mutable_state());
  ToProto(out.diagnostics, resp->mutable_diagnostics());
  return grpc::Status::OK;
}

grpc::Status ProviderService::Handle(const base::Context&, const tfplugin6::StopProvider::Request&,
                                     tfplugin6::StopProvider::Response*) {
  // Cancels only calls registered now; calls that start afterwards run with fresh contexts.
  StopCalls();
  return grpc::Status::OK;
}

}  // namespace framework
