// The provider service this binary serves. One function, so that the entry
// point and the benchmark serve the same thing.
#pragma once

#include <memory>

#include "tfplugin/framework/service.h"

namespace kalvora_main {

std::shared_ptr<framework::ProviderService> NewProviderService();

}  // namespace kalvora_main
