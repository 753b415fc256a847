#include "cmd/terraform-provider-kalvora/provider_service.h"

#include "cmd/terraform-provider-kalvora/stub_provider.h"

namespace kalvora_main {

std::shared_ptr<tfplugin6::Provider::Service> NewProviderService() {
  // TEMPORARY: the stub until the provider framework serves the provider.
  return std::make_shared<StubProvider>();
}

}  // namespace kalvora_main
