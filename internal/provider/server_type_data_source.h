// kalvora_server_type (one server type by ID or by name) and
// kalvora_server_types (every type the project sees).
#pragma once

#include <cstdint>
#include <memory>

#include "base/error.h"
#include "tfplugin/framework/datasource.h"
#include "tfplugin/framework/diagnostics.h"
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

// The failed read of a server type's catalogue (images, prices, hosts), for
// the data source skeleton to report: a type that is gone or not open to the
// project is reported here as "Server type not found" and leaves nothing to
// report; any other error is returned.
base::Error serverTypeReadError(framework::Diagnostics& diags, const base::Error& err, int64_t serverTypeID);

}  // namespace provider
