#include "internal/provider/server_type_hosts_data_source.h"

#include "internal/klclient/problem.h"
#include "internal/provider/client_base.h"
#include "internal/provider/server_type_data_source.h"
#include "internal/provider/shared_validators.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;
using fw::types::Bool;
using fw::types::Float64;
using fw::types::Int64;
using fw::types::String;

namespace {

fw::Attribute described(fw::Attribute a, const std::string& text) {
  return a.Description(text).MarkdownDescription(text);
}

Int64 optInt(const std::optional<int64_t>& v) { return v ? fw::types::Int64Value(*v) : Int64::Null(); }
Float64 optFloat(const std::optional<double>& v) { return v ? fw::types::Float64Value(*v) : Float64::Null(); }
String optString(const std::optional<std::string>& v) { return v ? fw::types::StringValue(*v) : String::Null(); }

// ---- hosts

struct hostRowModel {
  String Name;
  Bool Accepting;
  Bool Fits;
  String Reason;
  template <class B>
  void Bind(B& b) {
    b("name", Name);
    b("accepting", Accepting);
    b("fits", Fits);
    b("reason", Reason);
  }
};

struct serverTypeHostsModel {
  Int64 ServerTypeID;
  String GpuModel;
  Int64 Gpus;
  Int64 Cores;
  Int64 MemoryMB;
  Int64 DiskGB;
  String DiskType;
  Bool HostSelection;
  fw::Value Hosts;
  template <class B>
  void Bind(B& b) {
    b("server_type_id", ServerTypeID);
    b("gpu_model", GpuModel);
    b("gpus", Gpus);
    b("cores", Cores);
    b("memory_mb", MemoryMB);
    b("disk_gb", DiskGB);
    b("disk_type", DiskType);
    b("host_selection", HostSelection);
    b("hosts", Hosts);
  }
};

std::map<std::string, fw::Attribute> hostRowAttrs() {
  std::map<std::string, fw::Attribute> a;
  a["name"] = described(fw::StringAttribute().Computed(),
                        "The host's label (for example node-1): the value the `host` field of `kalvora_server` takes "
                        "and a server reports in `current_host`.");
  a["accepting"] = described(fw::BoolAttribute().Computed(), "Whether this host takes new servers at all.");
  a["fits"] = described(fw::BoolAttribute().Computed(),
                        "Whether the described order fits this host. Null when no order is described.");
  a["reason"] = described(fw::StringAttribute().Computed(),
                          "What the order lacks on this host, in one word: `cards`, `memory`, `local_disk`, "
                          "`no_local_storage` or `not_accepting`. Null when it fits, null when no order is "
                          "described, and null as well when the order does not fit but the shortage could not be "
                          "named - a made-up reason would be worse than none.");
  return a;
}

class serverTypeHostsDataSource final : public baseDataSource {
 public:
  void Metadata(const fw::DataSourceMetadataRequest& req, fw::DataSourceMetadataResponse& resp) override {
    resp.type_name = req.provider_type_name + "_server_type_hosts";
  }

  void Schema(fw::DataSourceSchemaResponse& resp) override {
    auto& s = resp.schema.block;
    s.description =
        "The hosts of one server type under their labels, so that a server can be placed on a named host instead of "
        "leaving the choice to the platform. The user describes the order to place (card model, number of cards, "
        "and optionally memory, disk and disk class) and every host also reports whether it fits; a host reported "
        "as fitting accepts the request barring a race with a neighbour, since the check is the rule the platform "
        "places servers by; how much is free is not published. Server types that do not name their hosts answer "
        "with an error.";
    s.markdown_description = s.description;
    auto& a = s.attributes;
    a["server_type_id"] = described(fw::Int64Attribute().Required(), "Identifier of the server type whose hosts to list.")
                              .Validators({fw::int64validator::AtLeast(1)});
    a["gpu_model"] = described(fw::StringAttribute().Optional(),
                               "Card model of the order, the `key` field from `gpu_models` of the type's pricing. Goes "
                               "together with `gpus`: one without the other is refused.")
                         .Validators({fw::stringvalidator::LengthBetween(1, 40)});
    a["gpus"] = described(fw::Int64Attribute().Optional(),
                          "How many cards of that model the order wants. Goes together with `gpu_model`.")
                    .Validators({fw::int64validator::Between(1, 16)});
    a["cores"] = described(fw::Int64Attribute().Optional(),
                           "Cores of the order. Checked against the limit of the server type only - hosts are not "
                           "judged by cores, because the platform oversubscribes them. Leave it out and cores are not "
                           "checked.")
                     .Validators({fw::int64validator::Between(1, 1024)});
    a["memory_mb"] = described(fw::Int64Attribute().Optional(),
                               "Memory of the order, in megabytes and a whole number of gigabytes. Leave it out and "
                               "memory is not checked.")
                         .Validators({fw::int64validator::Between(1024, 4194304), wholeGigabytesValidator()});
    a["disk_gb"] = described(fw::Int64Attribute().Optional(),
                             "System disk of the order, in gigabytes. Leave it out and disk space is not checked.")
                       .Validators({fw::int64validator::Between(1, 65536)});
    a["disk_type"] = described(fw::StringAttribute().Optional(),
                               "Storage class of the system disk of the order: `local` for the disk of the host "
                               "itself, `ceph` for shared storage. Only a local disk needs room on the host.")
                         .Validators({fw::stringvalidator::OneOf({"local", "ceph"})});
    a["host_selection"] = described(fw::BoolAttribute().Computed(),
                                    "True when this type accepts the `host` field of `kalvora_server`; false means the "
                                    "platform picks the host and the field is refused.");
    a["hosts"] = described(fw::ListNestedAttribute(hostRowAttrs()).Computed(),
                           "Every labelled host of the type, in label order - including hosts that take no new "
                           "servers: labels are stable, and a server of yours may live on one of those.");
  }

  void Read(const base::Context& ctx, const fw::DataSourceReadRequest& req, fw::DataSourceReadResponse& resp) override {
    if (!requireClient(client, resp.diagnostics)) return;
    serverTypeHostsModel m;
    req.config.Get(m, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;

    // Decided before any request: half an order cannot be judged.
    const bool namesModel = !m.GpuModel.IsNull() && !m.GpuModel.ValueString().empty();
    const bool namesCount = !m.Gpus.IsNull() && m.Gpus.ValueInt64() > 0;
    if (namesModel != namesCount) {
      resp.diagnostics.AddError("Incomplete order for the host list",
                                "Describe the order with gpu_model and gpus together, or leave both out. Without both "
                                "there is nothing to judge the hosts against, and a verdict is not reported.");
      return;
    }
    klclient::HostOrder order;
    order.GpuModel = m.GpuModel.ValueString();
    order.Gpus = m.Gpus.ValueInt64();
    order.Cores = m.Cores.ValueInt64();
    order.MemoryMB = m.MemoryMB.ValueInt64();
    order.DiskGB = m.DiskGB.ValueInt64();
    order.DiskType = m.DiskType.ValueString();
    const int64_t typeID = m.ServerTypeID.ValueInt64();
    const std::string type = std::to_string(typeID);
    auto [hosts, err] = client->HostList(ctx, typeID, order);
    if (!err.ok()) {
      if (klclient::HostSelectionUnsupported(err)) {
        resp.diagnostics.AddError("This server type does not name its hosts",
                                  "Server type " + type +
                                      " does not place servers on named hosts, so it has no host list and the host "
                                      "field of kalvora_server is refused on it. Create servers of this type without "
                                      "naming a host.\n\n" +
                                      err.Message());
      } else if (klclient::Gone(err, "server_type_not_found")) {
        resp.diagnostics.AddError("Server type not found", "Server type " + type +
                                                               " is not available to this project, or does not "
                                                               "exist.\n\n" +
                                                               err.Message());
      } else {
        resp.diagnostics.AddError("Could not list the hosts of the server type", err.Message());
      }
      return;
    }
    std::vector<hostRowModel> rows;
    if (hosts.Hosts) {
      for (const auto& h : *hosts.Hosts) {
        hostRowModel r;
        r.Name = fw::types::StringValue(h.Name);
        r.Accepting = fw::types::BoolValue(h.Accepting);
        r.Fits = h.Fits ? fw::types::BoolValue(*h.Fits) : Bool::Null();
        r.Reason = h.Reason && !h.Reason->str().empty() ? fw::types::StringValue(h.Reason->str()) : String::Null();
        rows.push_back(std::move(r));
      }
    }
    m.HostSelection = fw::types::BoolValue(hosts.HostSelection);
    m.Hosts = fw::ListFrom(fw::ListNestedAttribute(hostRowAttrs()).ValueType().element(), rows, resp.diagnostics);
    resp.state.Set(m, resp.diagnostics);
  }
};

// ---- pricing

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

std::map<std::string, fw::Attribute> computedAttrs(
    std::initializer_list<std::tuple<const char*, fw::Attribute, const char*>> items) {
  std::map<std::string, fw::Attribute> a;
  for (const auto& [name, attr, text] : items) {
    fw::Attribute x = attr;
    x.Computed();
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
      {"price", fw::Float64Attribute(), "Price per month per card. Zero means the card is included in the price of "
                                        "the type."},
  });
}

class pricingDataSource final : public baseDataSource {
 public:
  void Metadata(const fw::DataSourceMetadataRequest& req, fw::DataSourceMetadataResponse& resp) override {
    resp.type_name = req.provider_type_name + "_server_type_pricing";
  }

  void Schema(fw::DataSourceSchemaResponse& resp) override {
    auto& s = resp.schema.block;
    s.description =
        "Prices and limits of one server type.\n\nRates are per hour; the monthly figure is the same rate over 720 "
        "hours, and it is there for comparison, not to work out your bill.";
    s.markdown_description = s.description;
    auto& a = s.attributes;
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

  void Read(const base::Context& ctx, const fw::DataSourceReadRequest& req, fw::DataSourceReadResponse& resp) override {
    if (!requireClient(client, resp.diagnostics)) return;
    pricingModel m;
    req.config.Get(m, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    const int64_t typeID = m.ServerTypeID.ValueInt64();
    auto [p, err] = client->PricingGet(ctx, typeID);
    if (!err.ok()) {
      if (klclient::Gone(err, "server_type_not_found")) {
        resp.diagnostics.AddError("Server type not found", "Server type " + std::to_string(typeID) +
                                                               " is not available to this project, or does not "
                                                               "exist.\n\n" +
                                                               err.Message());
      } else {
        resp.diagnostics.AddError("Could not read prices for the server type", err.Message());
      }
      return;
    }
    m.PricingMode = fw::types::StringValue(p.PricingMode.str());

    std::map<std::string, fw::Value> metered;
    if (p.Metered) {
      for (const auto& [key, price] : *p.Metered) {
        std::map<std::string, fw::Value> members;
        members["hourly"] = fw::FromTyped(optFloat(price.Hourly));
        members["monthly"] = fw::FromTyped(optFloat(price.Monthly));
        metered[key] = fw::Value::Object(meteredPriceAttrTypes(), std::move(members));
      }
    }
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
      m.Limits = fw::Value::Null(pricingLimitsAttrTypes());
    }

    std::vector<planModel> plans;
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
    m.Plans = fw::ListFrom(fw::ListNestedAttribute(planAttrs()).ValueType().element(), plans, resp.diagnostics);
    m.GpuPackages =
        fw::ListFrom(fw::ListNestedAttribute(gpuPackageAttrs()).ValueType().element(), packages, resp.diagnostics);
    m.GpuModels = fw::ListFrom(fw::ListNestedAttribute(gpuModelAttrs()).ValueType().element(), models, resp.diagnostics);
    resp.state.Set(m, resp.diagnostics);
  }
};

}  // namespace

const fw::Type& meteredPriceAttrTypes() {
  static const fw::Type t = fw::Type::Object({{"hourly", fw::Type::Number()}, {"monthly", fw::Type::Number()}});
  return t;
}

const fw::Type& pricingLimitsAttrTypes() {
  static const fw::Type t = fw::Type::Object({{"cores", fw::Type::Number()},
                                              {"memory_gb", fw::Type::Number()},
                                              {"disk_gb_local", fw::Type::Number()},
                                              {"disk_gb_ceph", fw::Type::Number()},
                                              {"gpus", fw::Type::Number()}});
  return t;
}

std::unique_ptr<fw::DataSource> NewServerTypeHostsDataSource() {
  return std::make_unique<serverTypeHostsDataSource>();
}
std::unique_ptr<fw::DataSource> NewPricingDataSource() { return std::make_unique<pricingDataSource>(); }

}  // namespace provider
