#include "internal/provider/router_wireguard_resource.h"

#include "internal/klclient/problem.h"
#include "internal/provider/base.h"
#include "internal/provider/imports.h"
#include "internal/provider/router_common.h"
#include "internal/provider/router_vpn_common.h"
#include "internal/provider/router_vpn_tunnel.h"
#include "tfplugin/framework/planmodifiers.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;

void routerWireguardModel::applyTunnel(const klapi::WireGuardTunnel& t, int64_t serverID) {
  ServerID = fw::types::Int64Value(serverID);
  Enabled = fw::types::BoolValue(t.Enabled);
  Configured = fw::types::BoolValue(t.Configured);
  Managed = fw::types::BoolValue(t.Managed);
  Interface = textOrNull(t.Interface);
  Subnet = textOrNull(t.Subnet);
  RouterAddress = textOrNull(t.RouterAddress);
  Port = int64OrNull(t.Port);
  PublicKey = textOrNull(t.PublicKey);
  Endpoint = textOrNull(t.Endpoint);
  AllowedIPs = stringListValue(t.AllowedIps);
  DNS = textOrNull(t.Dns);
  Keepalive = int64OrNull(t.Keepalive);
  DeviceLimit = fw::types::Int64Value(t.DeviceLimit);
  DeviceCount = fw::types::Int64Value(t.DeviceCount);
  Networks = stringListValue(t.Networks);
}

namespace {

const char* const kTunnelDescription =
    "The WireGuard tunnel of a router; a router has exactly one. The only setting is `enabled`: everything else "
    "(interface, port, subnet, the router's key) is chosen by the platform and read back - it is what a device "
    "needs for the `[Peer]` section of its configuration. Switching the tunnel on for the first time creates it. "
    "Switching it off stops accepting connections but keeps the router key and the devices, so switching it back "
    "on restores them.\n\nThe resource has no create and no delete on the platform, because the tunnel record "
    "always exists: destroying the resource does not touch the platform. To stop the tunnel, set `enabled = false` "
    "explicitly. Devices are separate resources (`kalvora_router_wireguard_device`); they need the tunnel enabled "
    "and should reference this resource (through `depends_on` or by taking `server_id` from it).";

fw::Attribute computed(fw::Attribute a, const std::string& description) {
  return a.Computed().Description(description).MarkdownDescription(description);
}

class routerWireguardResource final : public baseResource,
                                      public fw::ResourceWithImportState,
                                      public fw::ResourceWithModifyPlan {
 public:
  void Metadata(const fw::ResourceMetadataRequest& req, fw::ResourceMetadataResponse& resp) override {
    resp.type_name = req.provider_type_name + "_router_wireguard";
  }

  void Schema(fw::ResourceSchemaResponse& resp) override {
    auto& s = resp.schema.block;
    s.description = kTunnelDescription;
    s.markdown_description = kTunnelDescription;
    auto& a = s.attributes;
    const std::string serverID =
        "The router. It is also the resource identifier: changing this field means a different router, that is, "
        "the resource is recreated.";
    a["server_id"] = fw::Int64Attribute()
                         .Required()
                         .Description(serverID)
                         .MarkdownDescription(serverID)
                         .Validators({fw::int64validator::AtLeast(1)})
                         .PlanModifiers({fw::planmodifier::RequiresReplace()});
    const std::string enabled = "Whether the tunnel accepts connections. The only field you set.";
    a["enabled"] = fw::BoolAttribute().Required().Description(enabled).MarkdownDescription(enabled);
    a["configured"] = computed(fw::BoolAttribute(),
                               "The platform holds a key and device records for this router. Switching on brings "
                               "them back.");
    a["managed"] = computed(fw::BoolAttribute(),
                            "The interface on the router matches the platform records. False means someone changed "
                            "the tunnel inside the router by hand; adding devices is refused until that is resolved.");
    a["interface"] = computed(fw::StringAttribute(),
                              "Interface name inside the router (`wg90`). Switching the tunnel off keeps the "
                              "interface (marked disabled); not set when the router has no tunnel interface.");
    a["subnet"] = computed(fw::StringAttribute(), "Address range of the tunnel; devices get addresses from it.");
    a["router_address"] = computed(fw::StringAttribute(), "Address of the router inside the tunnel.");
    a["port"] = computed(fw::Int64Attribute(), "UDP port the router listens on.");
    a["public_key"] =
        computed(fw::StringAttribute(), "Public key of the router - the peer key for device configurations.");
    a["endpoint"] =
        computed(fw::StringAttribute(), "Public address and port devices connect to (`203.0.113.10:51820`).");
    a["allowed_ips"] = computed(fw::ListAttribute(fw::Type::String()),
                                "Ranges a device should route into the tunnel: the router's private networks plus "
                                "the tunnel subnet.");
    a["dns"] = computed(fw::StringAttribute(), "DNS server to use inside the tunnel (the router).");
    a["keepalive"] = computed(fw::Int64Attribute(), "Recommended persistent keepalive, seconds.");
    a["device_limit"] = computed(fw::Int64Attribute(), "Maximum devices on this tunnel.");
    a["device_count"] = computed(fw::Int64Attribute(), "Devices currently recorded.");
    a["networks"] = computed(fw::ListAttribute(fw::Type::String()),
                             "Private networks of the router reachable through the tunnel.");
  }

  // Destroying the resource leaves the tunnel running: say so in the plan.
  void ModifyPlan(const base::Context&, const fw::ModifyPlanRequest& req, fw::ModifyPlanResponse& resp) override {
    if (!req.plan.IsNull() || req.state.IsNull()) return;
    routerWireguardModel prior;
    req.state.Get(prior, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    warnTunnelStays(resp.diagnostics, "The WireGuard tunnel stays on the router as it is",
                    prior.ServerID.ValueInt64(), prior.Enabled.IsKnown() && prior.Enabled.ValueBool());
  }

  void ImportState(const base::Context& ctx, const fw::ImportStateRequest& req,
                   fw::ImportStateResponse& resp) override {
    if (!requireClient(client, resp.diagnostics)) return;
    importInt64Into(ctx, req, resp, "server_id", "router WireGuard tunnel");
  }

  void Create(const base::Context& ctx, const fw::CreateRequest& req, fw::CreateResponse& resp) override {
    interruptExplainer explain(ctx, resp.diagnostics);
    if (!requireClient(client, resp.diagnostics)) return;
    routerWireguardModel plan;
    req.plan.Get(plan, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    apply(ctx, plan, resp.state, resp.diagnostics);
  }

  void Update(const base::Context& ctx, const fw::UpdateRequest& req, fw::UpdateResponse& resp) override {
    interruptExplainer explain(ctx, resp.diagnostics);
    if (!requireClient(client, resp.diagnostics)) return;
    routerWireguardModel plan;
    req.plan.Get(plan, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    apply(ctx, plan, resp.state, resp.diagnostics);
    // After every switch, whatever its outcome: the resource is ours now.
    resp.private_state.SetKey(kAdoptedKey, "", resp.diagnostics);
  }

  void Read(const base::Context& ctx, const fw::ReadRequest& req, fw::ReadResponse& resp) override {
    if (!requireClient(client, resp.diagnostics)) return;
    routerWireguardModel state;
    req.state.Get(state, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    const int64_t serverID = state.ServerID.ValueInt64();
    auto [rec, err] = client->RouterWireguardGet(ctx, serverID);
    if (err.ok()) {
      state.applyTunnel(rec, serverID);
      resp.state.Set(state, resp.diagnostics);
      return;
    }
    if (klclient::Gone(err, "server_not_found")) {
      resp.state.RemoveResource();
    } else if (klclient::Gone(err, "not_found")) {
      serviceGoneDiag(resp.diagnostics, err);
    } else if (!routerFailureDiag(resp.diagnostics, err, serverID)) {
      resp.diagnostics.AddError("Could not read the WireGuard tunnel", err.Message());
    }
  }

  // The tunnel record always exists; Terraform only forgets the resource.
  void Delete(const base::Context&, const fw::DeleteRequest&, fw::DeleteResponse&) override {}

 private:
  void apply(const base::Context& ctx, routerWireguardModel& plan, fw::Data& state, fw::Diagnostics& diags) {
    const int64_t serverID = plan.ServerID.ValueInt64();
    switchTunnel(
        plan, state, diags, [&](bool enabled) { return client->RouterWireguardSet(ctx, serverID, enabled); },
        [&] { return client->RouterWireguardGet(ctx, serverID); },
        "the WireGuard tunnel of router " + std::to_string(serverID), "Could not switch the WireGuard tunnel");
  }
};

}  // namespace

std::unique_ptr<fw::Resource> NewRouterWireguardResource() { return std::make_unique<routerWireguardResource>(); }

}  // namespace provider
