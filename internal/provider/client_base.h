// The shared API client as resources and data sources receive it: taken
// from the provider's data in Configure, and required by every operation
// that calls the platform.
#pragma once

#include <any>
#include <memory>

#include "internal/klclient/client.h"
#include "tfplugin/framework/datasource.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/resource.h"

namespace provider {

using ClientPtr = std::shared_ptr<klclient::Client>;

// Takes the client from the provider data; null when there is none. No data
// (the provider is not configured yet, as during validation) is normal and
// adds nothing; data of another kind is a provider bug and adds "Internal
// provider error".
ClientPtr configureClient(const std::any& providerData, framework::Diagnostics& diags);

// Adds the error of an operation that needs the platform but has no client:
// the provider's configuration did not run or failed. Returns true when the
// client is there.
bool requireClient(const ClientPtr& client, framework::Diagnostics& diags);

// The one-field base of every resource: the shared client.
class baseResource : public framework::Resource {
 public:
  void Configure(const framework::ResourceConfigureRequest& req, framework::ResourceConfigureResponse& resp) override;

 protected:
  ClientPtr client;
};

class baseDataSource : public framework::DataSource {
 public:
  void Configure(const framework::DataSourceConfigureRequest& req,
                 framework::DataSourceConfigureResponse& resp) override;

 protected:
  ClientPtr client;
};

}  // namespace provider
