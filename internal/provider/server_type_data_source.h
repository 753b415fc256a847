// kalvora_server_type (one server type by ID or by name) and
// kalvora_server_types (every type the project sees).
#pragma once

#include <memory>

#include "tfplugin/framework/datasource.h"
#include "tfplugin/framework/types.h"

namespace provider {

struct serverTypeModel {
  framework::types::Int64 ID;
  framework::types::String Name;
  framework::types::String Description;
  framework::types::String PricingMode;
  framework::types::Bool Gpu;

  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("name", Name);
    b("description", Description);
    b("pricing_mode", PricingMode);
    b("gpu", Gpu);
  }
};

std::unique_ptr<framework::DataSource> NewServerTypeDataSource();
std::unique_ptr<framework::DataSource> NewServerTypesDataSource();

// The description of a server type's pricing mode, shared with the pricing
// data source.
extern const char* const kPricingModeDescription;

}  // namespace provider
