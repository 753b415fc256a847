// The provider contract: its type name and version, the provider block's
// schema, Configure (which hands data to resources and data sources) and the
// lists of resource and data source constructors.
#pragma once

#include <any>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "base/context.h"
#include "tfplugin/framework/data.h"
#include "tfplugin/framework/datasource.h"
#include "tfplugin/framework/resource.h"

namespace framework {

struct ProviderMetadataResponse {
  std::string type_name;
  std::string version;
};
struct ProviderSchemaResponse {
  Schema schema;
  Diagnostics diagnostics;
};
struct ProviderConfigureRequest {
  std::string terraform_version;
  Data config;  // may hold unknowns during plan
};
struct ProviderConfigureResponse {
  std::any resource_data;
  std::any data_source_data;
  Diagnostics diagnostics;
};

using ResourceFactory = std::function<std::unique_ptr<Resource>()>;
using DataSourceFactory = std::function<std::unique_ptr<DataSource>()>;

class Provider {
 public:
  virtual ~Provider() = default;
  virtual void Metadata(ProviderMetadataResponse& resp) = 0;
  virtual void Schema(ProviderSchemaResponse& resp) = 0;
  virtual void Configure(const base::Context& ctx, const ProviderConfigureRequest& req,
                         ProviderConfigureResponse& resp) = 0;
  virtual std::vector<ResourceFactory> Resources() = 0;
  virtual std::vector<DataSourceFactory> DataSources() = 0;
};

class ProviderWithConfigValidators {
 public:
  virtual ~ProviderWithConfigValidators() = default;
  virtual ConfigValidatorList ConfigValidators() = 0;
};

}  // namespace framework
