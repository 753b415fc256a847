// kalvora_server_type: one server type by ID or by name. The type's
// attributes and model are shared with kalvora_server_types.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <string>

#include "internal/klapi/records.h"
#include "tfplugin/framework/schema.h"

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

// The five attributes of a server type; with searchKeys, `id` and `name` are
// Optional+Computed search keys, otherwise plain results.
std::map<std::string, framework::Attribute> serverTypeAttrs(bool searchKeys);

// The model of one server type record.
serverTypeModel serverTypeFromRecord(const klapi::ServerType& t);

// The description of a server type's pricing mode, shared with the pricing
// data source.
extern const char* const kPricingModeDescription;

// The failed read of a server type's catalogue (images, prices, hosts), for
// the data source skeleton to report: a type that is gone or not open to the
// project is reported here as "Server type not found" and leaves nothing to
// report; any other error is returned.
base::Error serverTypeReadError(framework::Diagnostics& diags, const base::Error& err, int64_t serverTypeID);

}  // namespace provider
