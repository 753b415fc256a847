// The provider: its type name and version, the provider block, the
// Configure step that builds the one shared API client from the block and
// the environment, and the fixed lists of resources and data sources.
#pragma once

#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "internal/klclient/client.h"
#include "tfplugin/framework/provider.h"
#include "tfplugin/framework/types.h"

namespace provider {

// The provider block as read from the configuration.
struct providerModel {
  framework::types::String Token;
  framework::types::String Endpoint;
  framework::types::Int64 ProjectID;

  template <class B>
  void Bind(B& b) {
    b("token", Token);
    b("endpoint", Endpoint);
    b("project_id", ProjectID);
  }
};

class kalvoraProvider : public framework::Provider {
 public:
  explicit kalvoraProvider(std::string version) : version(std::move(version)) {}
  // Tests pass client options (the HTTP sender, the clock) applied after the
  // project option.
  kalvoraProvider(std::string version, std::vector<klclient::Option> clientOptions)
      : version(std::move(version)), clientOptions_(std::move(clientOptions)) {}

  void Metadata(framework::ProviderMetadataResponse& resp) override;
  void Schema(framework::ProviderSchemaResponse& resp) override;
  void Configure(const base::Context& ctx, const framework::ProviderConfigureRequest& req,
                 framework::ProviderConfigureResponse& resp) override;
  std::vector<framework::ResourceFactory> Resources() override;
  std::vector<framework::DataSourceFactory> DataSources() override;

 private:
  std::string version;
  std::vector<klclient::Option> clientOptions_;
};

// The provider factory: each call makes a new provider with this version.
// The plugin's entry point compiles the package patterns at start (beside the
// server's own start-up), so that a broken pattern stops the process before
// the middle of a run.
std::function<std::shared_ptr<framework::Provider>()> New(std::string version);

// The user agent of the API client for a provider version.
std::string userAgent(const std::string& version);

}  // namespace provider
