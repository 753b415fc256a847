// kalvora_server_type_pricing: rates, limits, plans, GPU packages and card
// models of a server type.
#pragma once

#include <memory>

#include "tfplugin/framework/datasource.h"
#include "tfplugin/framework/values.h"

namespace provider {

std::unique_ptr<framework::DataSource> NewPricingDataSource();

// Object types of the pricing values, built once.
const framework::Type& meteredPriceAttrTypes();
const framework::Type& pricingLimitsAttrTypes();

}  // namespace provider
