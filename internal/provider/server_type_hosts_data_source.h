// kalvora_server_type_hosts (the labelled hosts of a server type and whether
// an order fits them) and kalvora_server_type_pricing (rates, limits, plans,
// GPU packages and card models of a server type).
#pragma once

#include <memory>

#include "tfplugin/framework/datasource.h"
#include "tfplugin/framework/values.h"

namespace provider {

std::unique_ptr<framework::DataSource> NewServerTypeHostsDataSource();
std::unique_ptr<framework::DataSource> NewPricingDataSource();

// Object types of the pricing values, built once.
const framework::Type& meteredPriceAttrTypes();
const framework::Type& pricingLimitsAttrTypes();

}  // namespace provider
