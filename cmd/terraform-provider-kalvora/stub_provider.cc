/*
 * Answers just enough of the plugin protocol for the host to load the plugin. GetMetadata and
 * GetProviderSchema fill in their responses. The other four methods return OK and leave their
 * responses untouched. Both filled responses get their capabilities from SetCapabilities, so they
 * always agree.
 */
#include "cmd/terraform-provider-kalvora/stub_provider.h"

namespace kalvora_main {

namespace {

// The attribute is always optional, so a configuration may leave it out. type_json is the type's
// JSON encoding, quotes included, as in "\"string\"". The order of the calls sets the order of
// attributes in the block.
void AddAttribute(tfplugin6::Schema::Block* block, const char* name, const char* type_json, bool sensitive) {
  auto* a = block->add_attributes();
  a->set_name(name);
  a->set_type(type_json);
  a->set_optional(true);
  a->set_sensitive(sensitive);
}

// Shared by GetMetadata and GetProviderSchema, so a capability added here is announced by both.
void SetCapabilities(tfplugin6::ServerCapabilities* caps) {
  // Destroys are planned by the provider.
  caps->set_plan_destroy(true);
}

}  // namespace

grpc::Status StubProvider::GetMetadata(grpc::ServerContext*, const tfplugin6::GetMetadataMessage::Request*,
                                       tfplugin6::GetMetadataMessage::Response* resp) {
  SetCapabilities(resp->mutable_server_capabilities());
  return grpc::Status::OK;
}

grpc::Status StubProvider::GetProviderSchema(grpc::ServerContext*, const tfplugin6::GetProviderSchema::Request*,
                                             tfplugin6::GetProviderSchema::Response* resp) {
  auto* block = resp->mutable_provider()->mutable_block();
  AddAttribute(block, "token", "\"string\"", true);
  AddAttribute(block, "endpoint", "\"string\"", false);
  AddAttribute(block, "project_id", "\"number\"", false);
  SetCapabilities(resp->mutable_server_capabilities());
  return grpc::Status::OK;
}

// No diagnostics are added, so any provider configuration passes validation.
grpc::Status StubProvider::ValidateProviderConfig(grpc::ServerContext*,
                                                  const tfplugin6::ValidateProviderConfig::Request*,
                                                  tfplugin6::ValidateProviderConfig::Response*) {
  return grpc::Status::OK;
}

grpc::Status StubProvider::ConfigureProvider(grpc::ServerContext*, const tfplugin6::ConfigureProvider::Request*,
                                             tfplugin6::ConfigureProvider::Response*) {
  return grpc::Status::OK;
}

grpc::Status StubProvider::GetFunctions(grpc::ServerContext*, const tfplugin6::GetFunctions::Request*,
                                        tfplugin6::GetFunctions::Response*) {
  return grpc::Status::OK;
}

grpc::Status StubProvider::StopProvider(grpc::ServerContext*, const tfplugin6::StopProvider::Request*,
                                        tfplugin6::StopProvider::Response*) {
  return grpc::Status::OK;
}

}  // namespace kalvora_main
