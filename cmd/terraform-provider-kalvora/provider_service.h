// The provider service this binary serves. One function, so that the entry
// point and the benchmark serve the same thing.
#pragma once

#include <memory>

#include "tfplugin/proto/tfplugin6.grpc.pb.h"

namespace kalvora_main {

std::shared_ptr<tfplugin6::Provider::Service> NewProviderService();

}  // namespace kalvora_main
