/*
 * Defines the kalvora_server_type data source, plus the pieces other server-type sources reuse:
 * the attribute map, the record-to-model conversion, the pricing-mode text and the not-found error
 * translation. Its read fetches the whole type list in one request and picks one type by ID or by
 * case-insensitive name. A config validator lets through only configurations that set exactly one
 * of the two keys.
 */
#include "internal/provider/server_type_data_source.h"

#include "internal/klclient/problem.h"
#include "internal/provider/resource_skeleton.h"
#include "internal/provider/unicode.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;

const char* const kPricingModeDescription =
    "How a server of this type is sized: `sliders` (the user chooses `cores`, `memory_mb` and `disk_gb`, all "
    "three; on a type with graphics cards also the cards in `gpus` and optionally the storage class in "
    "`disk_type`), `plans` (a ready-made plan by `plan_id`; the slider fields are refused), `fixed` (a GPU package "
    "named in `gpu_package` defines the whole machine; the size fields are refused); the type's pricing shows what "
    "it offers (`plans`, `gpu_packages` or `gpu_models`).";

// Only an error that klclient::Gone matches with server_type_not_found becomes a diagnostic. It
// then returns an empty error, so the caller adds no second report. Every other error is returned
// unchanged and ends up under the caller's own failure summary.
base::Error serverTypeReadError(fw::Diagnostics& diags, const base::Error& err, int64_t serverTypeID) {
  if (!klclient::Gone(err, "server_type_not_found")) return err;
  diags.AddError("Server type not found", "Server type " + std::to_string(serverTypeID) +
                                              " is not available to this project, or does not exist.\n\n" +
                                              err.Message());
  return {};
}

// The base descriptions are built before the branch so both variants share them. Only the
// search-key form appends the hint on which key to give.
std::map<std::string, fw::Attribute> serverTypeAttrs(bool searchKeys) {
  std::map<std::string, fw::Attribute> a;
  std::string id = "ID of the server type. This same value goes into `server_type_id` when creating a server.";
  std::string name = "The type's product name.";
  if (searchKeys) {
    id += " Give this instead of the name.";
    name += " Give this instead of the ID; the comparison ignores case.";
    a["id"] = described(fw::Int64Attribute().Optional().Computed(), id);
    a["name"] = described(fw::StringAttribute().Optional().Computed(), name);
  } else {
    a["id"] = described(fw::Int64Attribute().Computed(), id);
    a["name"] = described(fw::StringAttribute().Computed(), name);
  }
  a["description"] =
      described(fw::StringAttribute().Computed(), "Description of the type as it appears in the client area.");
  a["pricing_mode"] = described(fw::StringAttribute().Computed(), kPricingModeDescription);
  a["gpu"] = described(fw::BoolAttribute().Computed(),
                       "True when the type is sold with graphics cards; a `fixed` type comes as a GPU package, a "
                       "`sliders` type with `gpu` true lets the user pick the cards.");
  return a;
}

// Fills all five fields from the record as known values, none of them null.
serverTypeModel serverTypeFromRecord(const klapi::ServerType& t) {
  serverTypeModel m;
  m.ID = fw::types::Int64Value(t.Id);
  m.Name = fw::types::StringValue(t.Name);
  m.Description = fw::types::StringValue(t.Description);
  m.PricingMode = fw::types::StringValue(t.PricingMode.str());
  m.Gpu = fw::types::BoolValue(t.Gpu);
  return m;
}

namespace {

class serverTypeDataSource final : public DataSourceSkeleton<serverTypeModel>,
                                   public fw::DataSourceWithConfigValidators {
 public:
  // readFailure is the summary an error returned from read is reported under; the test's 403
  // answer shows "Could not list the server types".
  serverTypeDataSource()
      : DataSourceSkeleton({.typeSuffix = "_server_type", .readFailure = "Could not list the server types"}) {}

  void Schema(fw::DataSourceSchemaResponse& resp) override {
    auto& s = describedBlock(
        resp.schema,
        "One server type, by ID or by name. The list of types depends on the project (restricted types are "
        "visible only to the projects they are opened to). Set exactly one of `id` and `name`.");
    s.attributes = serverTypeAttrs(true);
  }

  fw::ConfigValidatorList ConfigValidators() override {
    // Setting both keys or neither is refused at validation. read then chooses the lookup by
    // whether `id` is null.
    return {fw::configvalidator::ExactlyOneOf({fw::Expression::MatchRoot("id"), fw::Expression::MatchRoot("name")})};
  }

 protected:
  base::Error read(const Call& call, serverTypeModel& cfg, fw::Diagnostics& diags) override {
    auto types = call.client.ServerTypeList(call.ctx);
    if (!types.ok()) return types.error();
    // An ID lookup compares exactly. A name lookup uses EqualFoldSimple, so "vantor gpu FLEX"
    // finds "Vantor GPU Flex". Pointers into `types` stay valid because the vector is not changed
    // while `kept` is in use.
    const bool byID = !cfg.ID.IsNull();
    std::vector<const klapi::ServerType*> kept;
    for (const auto& t : *types) {
      const bool match = byID ? t.Id == cfg.ID.ValueInt64() : EqualFoldSimple(t.Name, cfg.Name.ValueString());
      if (match) kept.push_back(&t);
    }
    // The key is quoted with GoQuote in the message, so a name containing a quote shows escaped,
    // as in "x\"y".
    const std::string asked =
        byID ? "id = " + std::to_string(cfg.ID.ValueInt64()) : "name = " + GoQuote(cfg.Name.ValueString());
    // No match lists every type as "id name", joined by ", ", or "none" for an empty list. It
    // returns an empty error so that only this diagnostic is reported.
    if (kept.empty()) {
      std::string available;
      for (const auto& t : *types) {
        if (!available.empty()) available += ", ";
        available += std::to_string(t.Id) + " " + t.Name;
      }
      if (available.empty()) available = "none";
      diags.AddError("Server type not found", "Asked for " + asked + ". Available to this project: " + available +
                                                  ".\n\nRestricted types are visible only to the projects they "
                                                  "are opened to.");
      return {};
    }
    // Several matches can arise from names that differ only in case, such as "Std" and "STD" for
    // "std". The message then asks for the ID.
    if (kept.size() > 1) {
      diags.AddError(
          "More than one server type matches",
          "Asked for " + asked + ", matched " + std::to_string(kept.size()) + ". Give the ID instead of the name.");
      return {};
    }
    // The whole model is overwritten from the record, so state holds the platform's spelling of
    // the name and the ID even when only one was given.
    cfg = serverTypeFromRecord(*kept.front());
    return {};
  }
};

}  // namespace

std::unique_ptr<fw::DataSource> NewServerTypeDataSource() { return std::make_unique<serverTypeDataSource>(); }

}  // namespace provider
