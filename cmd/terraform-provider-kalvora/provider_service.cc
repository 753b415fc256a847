#include "cmd/terraform-provider-kalvora/provider_service.h"

#include "internal/provider/kalvora_provider.h"

#ifndef KV_PROVIDER_VERSION
#define KV_PROVIDER_VERSION "0.11.0"
#endif

namespace kalvora_main {

std::shared_ptr<framework::ProviderService> NewProviderService() {
  return std::make_shared<framework::ProviderService>(provider::New(KV_PROVIDER_VERSION)());
}

}  // namespace kalvora_main
