#include "internal/provider/router_openvpn_resource.h"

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

void routerOpenvpnModel::applyTunnel(const klapi::OpenVpnTunnel& t, int64_t serverID) {
  ServerID = fw::types::Int64Value(serverID);
  Enabled = fw::types::BoolValue(t.Enabled);
  Configured = fw::types::BoolValue(t.Configured);
  Managed = fw::types::BoolValue(t.Managed);
  Interface = textOrNull(t.Interface);
  Subnet = textOrNull(t.Subnet);
  RouterAddress = textOrNull(t.RouterAddress);
  Port = int64OrNull(t.Port);
  Endpoint = textOrNull(t.Endpoint);
  DNS = textOrNull(t.Dns);
  PushRoutes = stringListValue(t.PushRoutes);
  NetworksMissing = stringListValue(t.NetworksMissing);
  DeviceLimit = fw::types::Int64Value(t.DeviceLimit);
  DeviceCount = fw::types::Int64Value(t.DeviceCount);
  Networks = stringListValue(t.Networks);
}

namespace {

const char* const kTunnelDescription =
    "The OpenVPN tunnel of a router; a router has exactly one. The only setting is `enabled`. Device certificates "
    "come from a certificate authority the platform keeps for this router, created by the first switch-on, which "
    "takes a few seconds.\n\nSwitching the tunnel on when it is already on is harmless and useful: it pushes the "
    "routes of networks attached since (`networks_missing`) and the certificate revocation list. The provider says "
    "when that is needed; do it with `terraform apply -replace=<this resource>` (destroy touches nothing, create "
    "sends the switch-on).\n\nThe resource has no create and no delete on the platform: destroying it does not "
    "touch the platform, so to stop the tunnel set `enabled = false` explicitly. Devices are "
    "`kalvora_router_openvpn_device`.";

fw::Attribute computed(fw::Attribute a, const std::string& description) {
  return a.Computed().Description(description).MarkdownDescription(description);
}

std::string joinTexts(const fw::Value& list) {
  std::string out;
  for (const auto& e : list.Elements()) {
    if (!out.empty()) out += ", ";
    if (e.IsKnown()) out += e.AsString();
  }
  return out;
}

class routerOpenvpnResource final : public baseResource,
                                    public fw::ResourceWithImportState,
                                    public fw::ResourceWithModifyPlan {
 public:
  void Metadata(const fw::ResourceMetadataRequest& req, fw::ResourceMetadataResponse& resp) override {
    resp.type_name = req.provider_type_name + "_router_openvpn";
  }

  void Schema(fw::ResourceSchemaResponse& resp) override {
    auto& s = resp.schema.block;
    s.description = kTunnelDescription;
    s.markdown_description = kTunnelDescription;
    auto& a = s.attributes;
    const std::string serverID =
        "The router. It is also the resource identifier: changing it recreates the resource.";
    a["server_id"] = fw::Int64Attribute()
                         .Required()
                         .Description(serverID)
                         .MarkdownDescription(serverID)
                         .Validators({fw::int64validator::AtLeast(1)})
                         .PlanModifiers({fw::planmodifier::RequiresReplace()});
    const std::string enabled = "Whether the tunnel accepts connections. The only field you set.";
    a["enabled"] = fw::BoolAttribute().Required().Description(enabled).MarkdownDescription(enabled);
    a["configured"] = computed(fw::BoolAttribute(),
                               "The platform holds the certificate authority and device records for this router.");
    a["managed"] = computed(fw::BoolAttribute(),
                            "The interface on the router matches the platform records. False means it was changed "
                            "inside the router by hand.");
    a["interface"] = computed(fw::StringAttribute(),
                              "Interface name inside the router (`vtun90`). Switching the tunnel off keeps the "
                              "interface (marked disabled); not set when the router has no tunnel interface.");
    a["subnet"] = computed(fw::StringAttribute(), "Address range of the tunnel.");
    a["router_address"] = computed(fw::StringAttribute(), "Address of the router inside the tunnel.");
    a["port"] = computed(fw::Int64Attribute(), "UDP port the router listens on.");
    a["endpoint"] =
        computed(fw::StringAttribute(), "Public address and port devices connect to (`203.0.113.10:1194`).");
    a["dns"] = computed(fw::StringAttribute(), "DNS server pushed to devices (the router).");
    a["push_routes"] = computed(fw::ListAttribute(fw::Type::String()), "Networks the router pushes to devices.");
    a["networks_missing"] = computed(fw::ListAttribute(fw::Type::String()),
                                     "Networks attached to the router after the tunnel was configured and not pushed "
                                     "yet. Non-empty means: switch the tunnel on again (`terraform apply "
                                     "-replace=<this resource>`).");
    a["device_limit"] = computed(fw::Int64Attribute(), "Maximum devices on this tunnel.");
    a["device_count"] = computed(fw::Int64Attribute(), "Devices currently recorded.");
    a["networks"] = computed(fw::ListAttribute(fw::Type::String()),
                             "Private networks of the router reachable through the tunnel.");
  }

  // On destroy: the tunnel stays as it is. On every other plan: networks
  // the devices cannot reach until the tunnel is switched on again.
  void ModifyPlan(const base::Context&, const fw::ModifyPlanRequest& req, fw::ModifyPlanResponse& resp) override {
    if (req.state.IsNull()) return;
    routerOpenvpnModel prior;
    req.state.Get(prior, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    const bool enabled = prior.Enabled.IsKnown() && prior.Enabled.ValueBool();
    if (req.plan.IsNull()) {
      warnTunnelStays(resp.diagnostics, "The OpenVPN tunnel stays on the router as it is",
                      prior.ServerID.ValueInt64(), enabled);
      return;
    }
    if (!enabled || !prior.NetworksMissing.IsKnown() || prior.NetworksMissing.Elements().empty()) return;
    resp.diagnostics.AddWarning(
        "The OpenVPN tunnel has networks not pushed to devices yet",
        "Networks " + joinTexts(prior.NetworksMissing) + " were attached to router " +
            std::to_string(prior.ServerID.ValueInt64()) +
            " after the tunnel was set up; devices will not reach them until the tunnel is switched on again. The "
            "plan cannot express that, so do it explicitly: terraform apply -replace=<this resource address> "
            "(destroy touches nothing, create sends the switch-on, which pushes the routes).");
  }

  void ImportState(const base::Context& ctx, const fw::ImportStateRequest& req,
                   fw::ImportStateResponse& resp) override {
    if (!requireClient(client, resp.diagnostics)) return;
    importInt64Into(ctx, req, resp, "server_id", "router OpenVPN tunnel");
  }

  void Create(const base::Context& ctx, const fw::CreateRequest& req, fw::CreateResponse& resp) override {
    interruptExplainer explain(ctx, resp.diagnostics);
    if (!requireClient(client, resp.diagnostics)) return;
    routerOpenvpnModel plan;
    req.plan.Get(plan, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    apply(ctx, plan, resp.state, resp.diagnostics);
  }

  void Update(const base::Context& ctx, const fw::UpdateRequest& req, fw::UpdateResponse& resp) override {
    interruptExplainer explain(ctx, resp.diagnostics);
    if (!requireClient(client, resp.diagnostics)) return;
    routerOpenvpnModel plan;
    req.plan.Get(plan, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    apply(ctx, plan, resp.state, resp.diagnostics);
    // After every switch, whatever its outcome: the resource is ours now.
    resp.private_state.SetKey(kAdoptedKey, "", resp.diagnostics);
  }

  void Read(const base::Context& ctx, const fw::ReadRequest& req, fw::ReadResponse& resp) override {
    if (!requireClient(client, resp.diagnostics)) return;
    routerOpenvpnModel state;
    req.state.Get(state, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    const int64_t serverID = state.ServerID.ValueInt64();
    auto [rec, err] = client->RouterOpenvpnGet(ctx, serverID);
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
      resp.diagnostics.AddError("Could not read the OpenVPN tunnel", err.Message());
    }
  }

  // The tunnel record always exists; Terraform only forgets the resource.
  void Delete(const base::Context&, const fw::DeleteRequest&, fw::DeleteResponse&) override {}

 private:
  void apply(const base::Context& ctx, routerOpenvpnModel& plan, fw::Data& state, fw::Diagnostics& diags) {
    const int64_t serverID = plan.ServerID.ValueInt64();
    switchTunnel(
        plan, state, diags, [&](bool enabled) { return client->RouterOpenvpnSet(ctx, serverID, enabled); },
        [&] { return client->RouterOpenvpnGet(ctx, serverID); },
        "the OpenVPN tunnel of router " + std::to_string(serverID), "Could not switch the OpenVPN tunnel");
  }
};

}  // namespace

std::unique_ptr<fw::Resource> NewRouterOpenvpnResource() { return std::make_unique<routerOpenvpnResource>(); }

}  // namespace provider
