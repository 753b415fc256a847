/*
 * Implements kalvora_server_type_hosts, which lists the labelled hosts of one server type with a
 * single HostList request. An optional order (card model and count, plus cores, memory, disk size
 * and disk class) can be passed along, and each host comes back as a row with accepting, fits and
 * reason. A half-given order is refused before the request. A type that does not name its hosts
 * gets its own message, a missing type goes through serverTypeReadError, and any other failure
 * goes to the skeleton's readFailure summary.
 */
#include "internal/provider/server_type_hosts_data_source.h"

#include "internal/klclient/problem.h"
#include "internal/provider/resource_skeleton.h"
#include "internal/provider/server_type_data_source.h"
#include "internal/provider/shared_validators.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;
using fw::types::Bool;
using fw::types::Int64;
using fw::types::String;

namespace {

// Each Bind name must equal a key of hostRowAttrs, because ListFrom turns these rows into elements
// of that nested type.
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
  // Kept as a plain fw::Value because read builds the list with ListFrom rather than through a
  // typed field.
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

// Used both for the schema and for the element type in read, so the list read produces matches the
// declared attribute type.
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

class serverTypeHostsDataSource final : public DataSourceSkeleton<serverTypeHostsModel> {
 public:
  serverTypeHostsDataSource()
      : DataSourceSkeleton(
            {.typeSuffix = "_server_type_hosts", .readFailure = "Could not list the hosts of the server type"}) {}

  void Schema(fw::DataSourceSchemaResponse& resp) override {
    auto& s = describedBlock(
        resp.schema,
        "The hosts of one server type under their labels, so that a server can be placed on a named host instead of "
        "leaving the choice to the platform. The user describes the order to place (card model, number of cards, "
        "and optionally memory, disk and disk class) and every host also reports whether it fits; a host reported "
        "as fitting accepts the request barring a race with a neighbour, since the check is the rule the platform "
        "places servers by; how much is free is not published. Server types that do not name their hosts answer "
        "with an error.");
    auto& a = s.attributes;
    // The Optional inputs below only describe the order; the Computed outputs are host_selection
    // and hosts.
    a["server_type_id"] =
        described(fw::Int64Attribute().Required(), "Identifier of the server type whose hosts to list.")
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

 protected:
  base::Error read(const Call& call, serverTypeHostsModel& m, fw::Diagnostics& diags) override {
    // Decided before any request: half an order cannot be judged.
    const bool namesModel = !m.GpuModel.IsNull() && !m.GpuModel.ValueString().empty();
    const bool namesCount = !m.Gpus.IsNull() && m.Gpus.ValueInt64() > 0;
    if (namesModel != namesCount) {
      diags.AddError("Incomplete order for the host list",
                     "Describe the order with gpu_model and gpus together, or leave both out. Without both "
                     "there is nothing to judge the hosts against, and a verdict is not reported.");
      return {};
    }
    // Every order field is copied from the model whether or not the configuration set it.
    klclient::HostOrder order;
    order.GpuModel = m.GpuModel.ValueString();
    order.Gpus = m.Gpus.ValueInt64();
    order.Cores = m.Cores.ValueInt64();
    order.MemoryMB = m.MemoryMB.ValueInt64();
    order.DiskGB = m.DiskGB.ValueInt64();
    order.DiskType = m.DiskType.ValueString();
    const int64_t typeID = m.ServerTypeID.ValueInt64();
    const std::string type = std::to_string(typeID);
    auto hosts = call.client.HostList(call.ctx, typeID, order);
    if (!hosts.ok()) {
      const base::Error& err = hosts.error();
      // Checked before serverTypeReadError, which would otherwise return this error unchanged
      // under the generic failure summary.
      if (klclient::HostSelectionUnsupported(err)) {
        diags.AddError("This server type does not name its hosts",
                       "Server type " + type +
                           " does not place servers on named hosts, so it has no host list and the host "
                           "field of kalvora_server is refused on it. Create servers of this type without "
                           "naming a host.\n\n" +
                           err.Message());
        return {};
      }
      return serverTypeReadError(diags, err, typeID);
    }
    std::vector<hostRowModel> rows;
    // An absent host list leaves `rows` empty.
    if (hosts->Hosts) {
      for (const auto& h : *hosts->Hosts) {
        hostRowModel r;
        r.Name = fw::types::StringValue(h.Name);
        r.Accepting = fw::types::BoolValue(h.Accepting);
        // fits stays null when the platform sends no verdict. reason is null both when it is
        // absent and when it is an empty string, as the schema text promises.
        r.Fits = h.Fits ? fw::types::BoolValue(*h.Fits) : Bool::Null();
        r.Reason = h.Reason && !h.Reason->str().empty() ? fw::types::StringValue(h.Reason->str()) : String::Null();
        rows.push_back(std::move(r));
      }
    }
    // ListFrom reports any conversion problem into `diags`. read still returns an empty error
    // afterwards.
    m.HostSelection = fw::types::BoolValue(hosts->HostSelection);
    m.Hosts = fw::ListFrom(fw::ListNestedAttribute(hostRowAttrs()).ValueType().element(), rows, diags);
    return {};
  }
};

}  // namespace

std::unique_ptr<fw::DataSource> NewServerTypeHostsDataSource() { return std::make_unique<serverTypeHostsDataSource>(); }

}  // namespace provider
