/*
 * Hands the shared API client to resources and data sources: Configure on either base pulls it out
 * of the provider data through configureClient, and operations that call the platform check it
 * with requireClient first. Provider data of the wrong kind is reported with the readable name of
 * the type it holds.
 */
#include "internal/provider/client_base.h"

#include <cxxabi.h>

#include <cstdlib>
#include <memory>
#include <string>
#include <typeinfo>
#include <utility>

namespace provider {

namespace {

// Demangles with the C++ ABI helper, whose malloc'd buffer is released with free by the
// unique_ptr; a failed demangle (non-zero status or null) falls back to the raw name from
// type_info.
std::string TypeName(const std::type_info& t) {
  int status = 0;
  std::unique_ptr<char, void (*)(void*)> name(abi::__cxa_demangle(t.name(), nullptr, nullptr, &status), std::free);
  return status == 0 && name ? std::string(name.get()) : std::string(t.name());
}

}  // namespace

ClientPtr configureClient(const std::any& providerData, framework::Diagnostics& diags) {
  if (!providerData.has_value()) return nullptr;
  // An any that holds a ClientPtr which is null fails this test and is reported as an internal
  // error as well.
  if (const auto* c = std::any_cast<ClientPtr>(&providerData); c != nullptr && *c != nullptr) return *c;
  diags.AddError("Internal provider error",
                 "The resource was given " + TypeName(providerData.type()) +
                     " instead of the API client. This is a provider bug - please report it.");
  return nullptr;
}

bool requireClient(const ClientPtr& client, framework::Diagnostics& diags) {
  if (client != nullptr) return true;
  diags.AddError("The provider is not configured",
                 "There is no API client to call the platform with: the provider's configuration has not run or "
                 "did not succeed. Check the provider block and the KALVORA_TOKEN, KALVORA_ENDPOINT and "
                 "KALVORA_PROJECT_ID environment variables, then run the command again.");
  return false;
}

void baseResource::Configure(const framework::ResourceConfigureRequest& req,
                             framework::ResourceConfigureResponse& resp) {
  // Only a non-null client is stored, so a Configure call without data leaves a client already set
  // in place.
  if (ClientPtr c = configureClient(req.provider_data, resp.diagnostics)) client = std::move(c);
}

void baseDataSource::Configure(const framework::DataSourceConfigureRequest& req,
                               framework::DataSourceConfigureResponse& resp) {
  if (ClientPtr c = configureClient(req.provider_data, resp.diagnostics)) client = std::move(c);
}

}  // namespace provider
