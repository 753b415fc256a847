#include "cmd/terraform-provider-kalvora/provider_service.h"

#include "internal/provider/kalvora_provider.h"

// The version has one source, the project's in CMakeLists.txt: a default
// written here would drift from it unseen.
#ifndef KV_PROVIDER_VERSION
#error "KV_PROVIDER_VERSION is defined by the build (cmd/CMakeLists.txt)"
#endif

namespace kalvora_main {

std::shared_ptr<framework::ProviderService> NewProviderService() {
  return std::make_shared<framework::ProviderService>(provider::New(KV_PROVIDER_VERSION)());
}

}  // namespace kalvora_main
