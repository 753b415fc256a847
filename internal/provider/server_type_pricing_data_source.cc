/*
 * Implements kalvora_server_type_pricing, which reads one server type's prices through PricingGet
 * and turns the reply into Terraform state. Schema and read share the same attribute builders
 * (planAttrs, gpuPackageAttrs, gpuModelAttrs), so the element types read builds match the schema.
 * Each optional field of the API reply becomes a typed value that is null when the field is
 * absent. Missing lists and a missing metered map become empty but known values. Missing limits
 * become a null object. The two object types for metered rates and limits are built once and are
 * also exposed through the header.
 */
#include "internal/provider/server_type_pricing_data_source.h"

#include "internal/provider/resource_skeleton.h"
#include "internal/provider/server_type_data_source.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;
using fw::types::Float64;
using fw::types::Int64;
using fw::types::String;

namespace {

// An absent field maps to null rather than zero, so a missing price or limit is not mistaken for a
// real 0.
Int64 optInt(const std::optional<int64_t>& v) { return v ? fw::types::Int64Value(*v) : Int64::Null(); }
Float64 optFloat(const std::optional<double>& v) { return v ? fw::types::Float64Value(*v) : Float64::Null(); }
String optString(const std::optional<std::string>& v) { return v ? fw::types::StringValue(*v) : String::Null(); }

// The names passed to b are the attribute keys that planAttrs declares; ListFrom pairs each field
// with its attribute by those names.
struct planModel {
  Int64 ID;
  String Name;
  Int64 Cores, MemoryGB, DiskGB;
  Float64 Price;
  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("name", Name);
    b("cores", Cores);
    b("memory_gb", MemoryGB);
    b("disk_gb", DiskGB);
    b("price", Price);
  }
};

// One row of `gpu_packages`, bound to the keys of gpuPackageAttrs.
struct gpuPackageModel {
  String Key, Name, GpuModel;
  Int64 GpuCount, Cores, MemoryGB, DiskGB;
  Float64 Price, BackupPrice;
  template <class B>
  void Bind(B& b) {
    b("key", Key);
    b("name", Name);
    b("gpu_model", GpuModel);
    b("gpu_count", GpuCount);
    b("cores", Cores);
    b("memory_gb", MemoryGB);
    b("disk_gb", DiskGB);
    b("price", Price);
    b("backup_price", BackupPrice);
  }
};

// One row of `gpu_models`, bound to the keys of gpuModelAttrs.
struct gpuModelModel {
  String Key, Name;
  Int64 MemoryGB;
  Float64 Price;
  template <class B>
  void Bind(B& b) {
    b("key", Key);
    b("name", Name);
    b("memory_gb", MemoryGB);
    b("price", Price);
  }
};

// The nested attributes are held as untyped fw::Value because read builds them by hand as a map,
// an object and three lists.
struct pricingModel {
  Int64 ServerTypeID;
  String PricingMode;
  fw::Value Metered;
  fw::Value Limits;
  fw::Value Plans;
  fw::Value GpuPackages;
  fw::Value GpuModels;
  template <class B>
  void Bind(B& b) {
    b("server_type_id", ServerTypeID);
    b("pricing_mode", PricingMode);
    b("metered", Metered);
    b("limits", Limits);
    b("plans", Plans);
    b("gpu_packages", GpuPackages);
    b("gpu_models", GpuModels);
  }
};

// Marks every attribute Computed and attaches its text only when the text is non-empty, so an
// entry such as `name` with "" is left undescribed. A repeated name would overwrite the earlier
// entry in the map.
std::map<std::string, fw::Attribute> computedAttrs(
    std::initializer_list<std::tuple<const char*, fw::Attribute, const char*>> items) {
  std::map<std::string, fw::Attribute> a;
  for (const auto& [name, attr, text] : items) {
    fw::Attribute x = attr;
    x.Computed();
    // text[0] is the terminating zero for "", which is how an empty text is detected without
    // building a string.
    a[name] = text[0] ? described(x, text) : x;
  }
  return a;
}

std::map<std::string, fw::Attribute> meteredAttrs() {
  return computedAttrs({{"hourly", fw::Float64Attribute(), "Rate per hour."},
                        {"monthly", fw::Float64Attribute(), "The same rate over 720 hours, for comparison."}});
}

std::map<std::string, fw::Attribute> limitsAttrs() {
  return computedAttrs({
      {"cores", fw::Int64Attribute(), "Most cores a server of this type may have."},
      {"memory_gb", fw::Int64Attribute(), "Most memory a server of this type may have, in GB."},
      {"disk_gb_local", fw::Int64Attribute(), "Disk limit on local storage."},
      {"disk_gb_ceph", fw::Int64Attribute(), "Disk limit on shared storage."},
      {"gpus", fw::Int64Attribute(),
       "Most graphics cards one server of this type may hold. Null on types where the client does not pick the "
       "cards."},
  });
}

std::map<std::string, fw::Attribute> planAttrs() {
  return computedAttrs({
      {"id", fw::Int64Attribute(), "Goes into the server's `plan_id`."},
      {"name", fw::StringAttribute(), ""},
      {"cores", fw::Int64Attribute(), ""},
      {"memory_gb", fw::Int64Attribute(), ""},
      {"disk_gb", fw::Int64Attribute(), ""},
      {"price", fw::Float64Attribute(), "Price per month."},
  });
}

std::map<std::string, fw::Attribute> gpuPackageAttrs() {
  return computedAttrs({
      {"key", fw::StringAttribute(),
       "Goes into the server's `gpu_package`; the package defines the card, the cores, the memory and the system "
       "disk, so the size fields are refused with it."},
      {"name", fw::StringAttribute(), ""},
      {"gpu_model", fw::StringAttribute(), ""},
      {"gpu_count", fw::Int64Attribute(),
       "Cards in the package. One: the host and its card are not shared between servers."},
      {"cores", fw::Int64Attribute(), ""},
      {"memory_gb", fw::Int64Attribute(), ""},
      {"disk_gb", fw::Int64Attribute(), ""},
      {"price", fw::Float64Attribute(), "Price per month."},
      {"backup_price", fw::Float64Attribute(),
       "Price per month for automatic backups of such a server - a flat figure per server, not per gigabyte."},
  });
}

std::map<std::string, fw::Attribute> gpuModelAttrs() {
  return computedAttrs({
      {"key", fw::StringAttribute(), "Goes into `model` inside the server's `gpus`."},
      {"name", fw::StringAttribute(), ""},
      {"memory_gb", fw::Int64Attribute(), "Memory on the card itself."},
      {"price", fw::Float64Attribute(),
       "Price per month per card. Zero means the card is included in the price of "
       "the type."},
  });
}

class pricingDataSource final : public DataSourceSkeleton<pricingModel> {
 public:
  // readFailure is the summary a generic failure ends in; the tests show it for a 500 reply, while
  // a 404 gets a summary of its own.
  pricingDataSource()
      : DataSourceSkeleton(
            {.typeSuffix = "_server_type_pricing", .readFailure = "Could not read prices for the server type"}) {}

  void Schema(fw::DataSourceSchemaResponse& resp) override {
    auto& s = describedBlock(
        resp.schema,
        "Prices and limits of one server type.\n\nRates are per hour; the monthly figure is the same rate over 720 "
        "hours, and it is there for comparison, not to work out your bill.");
    auto& a = s.attributes;
    // The id must be 1 or more, so a zero or negative id is refused at validation before any
    // request.
    a["server_type_id"] = described(fw::Int64Attribute().Required(), "The server type to read prices for.")
                              .Validators({fw::int64validator::AtLeast(1)});
    a["pricing_mode"] = described(fw::StringAttribute().Computed(), kPricingModeDescription);
    a["metered"] = described(
        fw::MapNestedAttribute(meteredAttrs()).Computed(),
        "The rate per billed item; keys depend on the type and a type may have none: resource rates, public "
        "addresses and Windows licences, and on a type that sells GPU packages one rate per package, keyed by the "
        "package key with hyphens written as underscores; the price of a plan is in `plans`, not here. Not every "
        "line is a price: `backup_gb` is a billing multiplier on every type that lists it (backups cost 20 % of what "
        "the server costs, or the package's flat `backup_price` on a type that sells GPU packages) and is left out "
        "when adding up rates; a package rate can belong to a package no longer sold and absent from "
        "`gpu_packages`, which servers already on it keep paying.");
    a["limits"] = described(fw::SingleNestedAttribute(limitsAttrs()).Computed(),
                            "Upper bounds for slider types. Null where the type is not sized by sliders.\n\n`cores` "
                            "and `memory_gb` are named after the server's own fields; the API reports the same "
                            "numbers as `cpu` and `ram_gb`.");
    a["plans"] = described(fw::ListNestedAttribute(planAttrs()).Computed(),
                           "The ready-made plans (empty on types not sold as plans).");
    a["gpu_packages"] = described(fw::ListNestedAttribute(gpuPackageAttrs()).Computed(),
                                  "The GPU packages the type sells (empty on other types).");
    a["gpu_models"] = described(fw::ListNestedAttribute(gpuModelAttrs()).Computed(),
                                "The card models the user can combine on this type (empty on other types).");
  }

 protected:
  // Pricing for the configured type is fetched once and every computed attribute of the model is
  // overwritten from that one reply.
  base::Error read(const Call& call, pricingModel& m, fw::Diagnostics& diags) override {
    const int64_t typeID = m.ServerTypeID.ValueInt64();
    auto pricing = call.client.PricingGet(call.ctx, typeID);
    // The failure goes through serverTypeReadError with the id, which lets a missing type be
    // reported as such rather than as a generic read failure.
    if (!pricing.ok()) return serverTypeReadError(diags, pricing.error(), typeID);
    const auto& p = *pricing;
    m.PricingMode = fw::types::StringValue(p.PricingMode.str());

    std::map<std::string, fw::Value> metered;
    // When the reply has no metered map, this loop is skipped and the empty map below still yields
    // a known value.
    if (p.Metered) {
      for (const auto& [key, price] : *p.Metered) {
        std::map<std::string, fw::Value> members;
        members["hourly"] = fw::FromTyped(optFloat(price.Hourly));
        members["monthly"] = fw::FromTyped(optFloat(price.Monthly));
        // Each rate is an object of hourly and monthly, and either side may be null; for example,
        // a rate given only hourly keeps `monthly` null.
        metered[key] = fw::Value::Object(meteredPriceAttrTypes(), std::move(members));
      }
    }
    // Built even when empty, so `metered` is always a known map of zero or more rates and never
    // null.
    m.Metered = fw::Value::Map(meteredPriceAttrTypes(), std::move(metered));

    if (p.Limits) {
      const auto& l = *p.Limits;
      std::map<std::string, fw::Value> members;
      members["cores"] = fw::FromTyped(optInt(l.Cpu));
      members["memory_gb"] = fw::FromTyped(optInt(l.RamGb));
      members["disk_gb_local"] = fw::FromTyped(optInt(l.DiskGbLocal));
      members["disk_gb_ceph"] = fw::FromTyped(optInt(l.DiskGbCeph));
      members["gpus"] = fw::FromTyped(optInt(l.Gpus));
      m.Limits = fw::Value::Object(pricingLimitsAttrTypes(), std::move(members));
    } else {
      // Without limits the attribute is a typed null of the same object type, since plan-sold
      // types have no slider bounds.
      m.Limits = fw::Value::Null(pricingLimitsAttrTypes());
    }

    std::vector<planModel> plans;
    // A missing list is read as an empty vector, so `plans` ends up as a known list of length zero
    // rather than null.
    for (const auto& x : p.Plans.value_or(std::vector<klapi::Plan>{})) {
      planModel r;
      r.ID = optInt(x.Id);
      r.Name = optString(x.Name);
      r.Cores = optInt(x.Cores);
      r.MemoryGB = optInt(x.MemoryGb);
      r.DiskGB = optInt(x.DiskGb);
      r.Price = optFloat(x.Price);
      plans.push_back(std::move(r));
    }
    std::vector<gpuPackageModel> packages;
    for (const auto& x : p.GpuPackages.value_or(std::vector<klapi::GpuPackage>{})) {
      gpuPackageModel r;
      r.Key = optString(x.Key);
      r.Name = optString(x.Name);
      r.GpuModel = optString(x.GpuModel);
      r.GpuCount = optInt(x.GpuCount);
      r.Cores = optInt(x.Cores);
      r.MemoryGB = optInt(x.MemoryGb);
      r.DiskGB = optInt(x.DiskGb);
      r.Price = optFloat(x.Price);
      r.BackupPrice = optFloat(x.BackupPrice);
      packages.push_back(std::move(r));
    }
    std::vector<gpuModelModel> models;
    for (const auto& x : p.GpuModels.value_or(std::vector<klapi::GpuModel>{})) {
      gpuModelModel r;
      r.Key = optString(x.Key);
      r.Name = optString(x.Name);
      r.MemoryGB = optInt(x.MemoryGb);
      r.Price = optFloat(x.Price);
      models.push_back(std::move(r));
    }
    // The element type comes from the same builder Schema uses, so the list's type matches the
    // declared attribute; ListFrom reports any conversion problem into diags.
    m.Plans = fw::ListFrom(fw::ListNestedAttribute(planAttrs()).ValueType().element(), plans, diags);
    m.GpuPackages = fw::ListFrom(fw::ListNestedAttribute(gpuPackageAttrs()).ValueType().element(), packages, diags);
    m.GpuModels = fw::ListFrom(fw::ListNestedAttribute(gpuModelAttrs()).ValueType().element(), models, diags);
    return {};
  }
};

}  // namespace

// A function-local static, so the type is built on the first call and the same object is returned
// afterwards; C++ makes that first initialisation thread-safe.
const fw::Type& meteredPriceAttrTypes() {
  static const fw::Type t = fw::Type::Object({{"hourly", fw::Type::Number()}, {"monthly", fw::Type::Number()}});
  return t;
}

// The member names are the ones limitsAttrs declares and read fills; all five are numbers.
const fw::Type& pricingLimitsAttrTypes() {
  static const fw::Type t = fw::Type::Object({{"cores", fw::Type::Number()},
                                              {"memory_gb", fw::Type::Number()},
                                              {"disk_gb_local", fw::Type::Number()},
                                              {"disk_gb_ceph", fw::Type::Number()},
                                              {"gpus", fw::Type::Number()}});
  return t;
}

std::unique_ptr<fw::DataSource> NewPricingDataSource() { return std::make_unique<pricingDataSource>(); }

}  // namespace provider
