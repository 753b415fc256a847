// kalvora_server_types: every server type the project sees.
#include "internal/provider/server_types_data_source.h"

#include <vector>

#include "internal/provider/resource_skeleton.h"
#include "internal/provider/server_type_data_source.h"

namespace provider {

namespace fw = framework;

namespace {

// The one attribute of this data source, holding the list of server types.
struct serverTypesModel {
  fw::Value ServerTypes;
  template <class B>
  void Bind(B& b) {
    b("server_types", ServerTypes);
  }
};

class serverTypesDataSource final : public DataSourceSkeleton<serverTypesModel> {
 public:
  serverTypesDataSource()
      : DataSourceSkeleton({.typeSuffix = "_server_types", .readFailure = "Could not list the server types"}) {}

  void Schema(fw::DataSourceSchemaResponse& resp) override {
    auto& s = describedBlock(resp.schema, "Every server type available to this project.");
    s.attributes["server_types"] = described(fw::ListNestedAttribute(serverTypeAttrs(false)).Computed(),
                                             "Types in the order the platform returns them.");
  }

 protected:
  // A failed list call returns the error unchanged, and the test shows it reported under the
  // summary "Could not list the server types".
  base::Error read(const Call& call, serverTypesModel& out, fw::Diagnostics& diags) override {
    auto types = call.client.ServerTypeList(call.ctx);
    if (!types.ok()) return types.error();
    std::vector<serverTypeModel> rows;
    // The vector is sized once, because each listed type yields exactly one row.
    rows.reserve(types->size());
    // Each record is converted in the platform's order, and nothing is sorted or filtered.
    for (const auto& t : *types) rows.push_back(serverTypeFromRecord(t));
    // serverTypeAttrs(false) is the same call Schema uses, so the element type matches the
    // declared list.
    const fw::Type element = fw::ListNestedAttribute(serverTypeAttrs(false)).ValueType().element();
    out.ServerTypes = fw::ListFrom(element, rows, diags);
    return {};
  }
};

}  // namespace

std::unique_ptr<fw::DataSource> NewServerTypesDataSource() { return std::make_unique<serverTypesDataSource>(); }

}  // namespace provider
