// TEMPORARY: a hand-written provider service that answers just enough of the
// protocol (metadata, the provider block's schema, validate, configure, stop)
// for OpenTofu to load the plugin. The provider framework replaces it.
#pragma once

#include "tfplugin/proto/tfplugin6.grpc.pb.h"

namespace kalvora_main {

class StubProvider final : public tfplugin6::Provider::Service {
 public:
  grpc::Status GetMetadata(grpc::ServerContext*, const tfplugin6::GetMetadataMessage::Request*,
                           tfplugin6::GetMetadataMessage::Response* resp) override;
  grpc::Status GetProviderSchema(grpc::ServerContext*, const tfplugin6::GetProviderSchema::Request*,
                                 tfplugin6::GetProviderSchema::Response* resp) override;
  grpc::Status ValidateProviderConfig(grpc::ServerContext*, const tfplugin6::ValidateProviderConfig::Request*,
                                      tfplugin6::ValidateProviderConfig::Response*) override;
  grpc::Status ConfigureProvider(grpc::ServerContext*, const tfplugin6::ConfigureProvider::Request*,
                                 tfplugin6::ConfigureProvider::Response*) override;
  grpc::Status GetFunctions(grpc::ServerContext*, const tfplugin6::GetFunctions::Request*,
                            tfplugin6::GetFunctions::Response*) override;
  grpc::Status StopProvider(grpc::ServerContext*, const tfplugin6::StopProvider::Request*,
                            tfplugin6::StopProvider::Response*) override;
};

}  // namespace kalvora_main
