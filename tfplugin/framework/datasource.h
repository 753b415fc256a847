// The data source contract: a fresh value per call, Configure first, then Read.
#pragma once

#include <any>
#include <string>

#include "base/context.h"
#include "tfplugin/framework/data.h"
#include "tfplugin/framework/resource.h"

namespace framework {

struct DataSourceMetadataRequest {
  std::string provider_type_name;
};
struct DataSourceMetadataResponse {
  std::string type_name;
};
struct DataSourceSchemaResponse {
  Schema schema;
  Diagnostics diagnostics{};
};
struct DataSourceConfigureRequest {
  std::any provider_data;  // empty before the provider is configured
};
struct DataSourceConfigureResponse {
  Diagnostics diagnostics{};
};
struct DataSourceReadRequest {
  Data config;
};
struct DataSourceReadResponse {
  Data state;  // starts as a copy of the configuration
  Diagnostics diagnostics{};
};

// Engine builds a new instance through the registered factory for every validate or read call. It
// passes the provider's data source data to Configure before anything else and drops the instance
// when the call returns.
class DataSource {
 public:
  virtual ~DataSource() = default;
  virtual void Metadata(const DataSourceMetadataRequest& req, DataSourceMetadataResponse& resp) = 0;
  virtual void Schema(DataSourceSchemaResponse& resp) = 0;
  // The default does nothing, so a data source that needs no provider data can leave it out.
  virtual void Configure(const DataSourceConfigureRequest& /*req*/, DataSourceConfigureResponse& /*resp*/) {}
  virtual void Read(const base::Context& ctx, const DataSourceReadRequest& req, DataSourceReadResponse& resp) = 0;
};

// Engine finds these interfaces by dynamic_cast on the same object, so a data source implements
// them alongside DataSource. Config validators run before ValidateConfig, and both run before the
// schema check.
class DataSourceWithConfigValidators {
 public:
  virtual ~DataSourceWithConfigValidators() = default;
  virtual ConfigValidatorList ConfigValidators() = 0;
};
class DataSourceWithValidateConfig {
 public:
  virtual ~DataSourceWithValidateConfig() = default;
  virtual void ValidateConfig(const base::Context& ctx, const ValidateConfigRequest& req,
                              ValidateConfigResponse& resp) = 0;
};

}  // namespace framework
