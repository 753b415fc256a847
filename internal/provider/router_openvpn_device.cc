// kalvora_router_openvpn_device: one device of a router's OpenVPN tunnel,
// with the client profile that only the create answer carries.
#include "internal/klclient/problem.h"
#include "internal/provider/base.h"
#include "internal/provider/imports.h"
#include "internal/provider/router_common.h"
#include "internal/provider/router_openvpn_resource.h"
#include "internal/provider/router_vpn_common.h"
#include "internal/provider/validators.h"
#include "tfplugin/framework/planmodifiers.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;

// Fills every field but Profile from a device record, so a caller that read the device back keeps
// whatever profile the model already held. Address, Serial and Online go through textOrNull and
// boolOrNull; in the tests, a JSON null online or address ends up as a null attribute.
void routerOpenvpnDeviceModel::applyDevice(const klapi::OpenVpnDevice& d, int64_t serverID) {
  ID = fw::types::StringValue(d.Id);
  ServerID = fw::types::Int64Value(serverID);
  Name = fw::types::StringValue(d.Name);
  Address = textOrNull(d.Address);
  Serial = textOrNull(d.Serial);
  Online = boolOrNull(d.Online);
}

namespace {

// Serves as both the plain and the Markdown description of the resource.
const char* const kDeviceDescription =
    "A device of a router's OpenVPN tunnel. The platform issues the device a certificate and returns the complete "
    "`.ovpn` profile once, on creation. The profile contains the device's private key and is stored in state as a "
    "sensitive value, so remote state should be encrypted. The platform never returns the profile again: an "
    "imported device has no `profile` (null), and a lost profile is replaced by recreating the device "
    "(`terraform taint`), which revokes the old certificate.\n\nThe tunnel must be enabled before a device is "
    "added, so the device should reference `kalvora_router_openvpn` to be ordered after it. A tunnel takes up to "
    "ten devices. The only changeable field is `name`.";

// Makes an attribute computed and gives it the same text as both plain and Markdown description.
// It returns the attribute by value, so callers can still chain PlanModifiers or Sensitive onto
// it.
fw::Attribute computed(fw::Attribute a, const std::string& description) {
  return a.Computed().Description(description).MarkdownDescription(description);
}

// Every write takes the lock that lockServer returns for the device's router before it calls the
// client, and holds it until the method returns. Create, Update and Delete also set up an
// interruptExplainer on the context and the diagnostics first.
class routerOpenvpnDeviceResource final : public baseResource, public fw::ResourceWithImportState {
 public:
  void Metadata(const fw::ResourceMetadataRequest& req, fw::ResourceMetadataResponse& resp) override {
    resp.type_name = req.provider_type_name + "_router_openvpn_device";
  }

  // Each attribute here that carries `keep` (UseStateForUnknown) shows its state value in a plan
  // rather than unknown. online has no such modifier, and only server_id forces a replacement.
  void Schema(fw::ResourceSchemaResponse& resp) override {
    auto& s = resp.schema.block;
    s.description = kDeviceDescription;
    s.markdown_description = kDeviceDescription;
    auto& a = s.attributes;
    const auto keep = fw::planmodifier::UseStateForUnknown();
    a["id"] = computed(fw::StringAttribute(),
                       "Device identifier on the router (`dev1`), assigned by the platform. Numbers are not reused "
                       "after a revocation.")
                  .PlanModifiers({keep});
    const std::string serverID =
        "The router whose tunnel the device belongs to. Changing it recreates the resource.";
    a["server_id"] = fw::Int64Attribute()
                         .Required()
                         .Description(serverID)
                         .MarkdownDescription(serverID)
                         .Validators({fw::int64validator::AtLeast(1)})
                         .PlanModifiers({fw::planmodifier::RequiresReplace()});
    const std::string name = "Your name for the device, up to 64 characters.";
    a["name"] = fw::StringAttribute()
                    .Required()
                    .Description(name)
                    .MarkdownDescription(name)
                    .Validators({fw::stringvalidator::UTF8LengthBetween(1, 64), noControlCharsValidator(),
                                 noEdgeSpaceValidator()});
    a["address"] = computed(fw::StringAttribute(), "Address of the device inside the tunnel, fixed by the platform.")
                       .PlanModifiers({keep});
    a["serial"] = computed(fw::StringAttribute(), "Serial number of the device certificate.").PlanModifiers({keep});
    a["online"] = computed(fw::BoolAttribute(),
                           "The device is connected right now. Not set when the router status could not be read.");
    // Sensitive hides the profile in plan output, and `keep` carries the stored value into every
    // later plan. Nothing after Create ever writes it from the platform.
    a["profile"] = computed(fw::StringAttribute(),
                            "The complete `.ovpn` profile: certificate authority, device certificate and the device "
                            "PRIVATE KEY. Stored in state; encrypt remote state. Returned once by the platform, so it "
                            "is empty on an imported device - taint the resource to get a new profile (a new "
                            "certificate).")
                       .Sensitive()
                       .PlanModifiers({keep});
  }

  // Needs a configured client before it parses the import ID. In the tests "11102,dev3" imports
  // device dev3 of router 11102, while a bare "dev3" fails with "Invalid ID: router OpenVPN
  // device".
  void ImportState(const base::Context& ctx, const fw::ImportStateRequest& req,
                   fw::ImportStateResponse& resp) override {
    if (!requireClient(client, resp.diagnostics)) return;
    importVpnDeviceID(ctx, req.id, resp, "router OpenVPN device");
  }

  void Create(const base::Context& ctx, const fw::CreateRequest& req, fw::CreateResponse& resp) override {
    interruptExplainer explain(ctx, resp.diagnostics);
    if (!requireClient(client, resp.diagnostics)) return;
    routerOpenvpnDeviceModel plan;
    req.plan.Get(plan, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    const int64_t serverID = plan.ServerID.ValueInt64();
    // Taken before the POST so that no other write to the same router runs while the device is
    // being added.
    auto lock = lockServer(serverID);
    auto [env, err] = client->RouterOpenvpnDeviceCreate(ctx, serverID, plan.Name.ValueString());
    if (!err.ok()) {
      diagnoseDeviceFailure(resp.diagnostics, err, serverID, "OpenVPN", "Could not add the OpenVPN device");
      return;
    }
    const auto& created = env.Data;
    // An answer without an id stores nothing, so the resource stays absent. The profile that may
    // be in that answer never reaches state or the error text.
    if (created.Id.empty()) {
      // Without its id the device can be neither read nor revoked.
      resp.diagnostics.AddError("Could not add the OpenVPN device", noDeviceIDDetail(serverID, "openvpn"));
      return;
    }
    // The create answer is a different record from OpenVpnDevice because it also carries the
    // profile. Its fields are copied into an OpenVpnDevice record so that applyDevice can be
    // reused.
    klapi::OpenVpnDevice d;
    d.Address = created.Address;
    d.Id = created.Id;
    d.Name = created.Name;
    d.Online = created.Online;
    d.Serial = created.Serial;
    plan.applyDevice(d, serverID);
    // The one place the profile enters state, even when empty.
    plan.Profile = fw::types::StringValue(created.Profile);
    warnUnsaved(resp.diagnostics, env.Saved, "OpenVPN device " + created.Id + " of router " + std::to_string(serverID));
    resp.state.Set(plan, resp.diagnostics);
  }

  // A successful read refreshes every field but the profile. vpn_device_not_found and
  // server_not_found drop the resource from state. A plain not_found gives the service-gone error
  // and keeps the state. Other failures go first to the router-wide texts and otherwise to a
  // generic read error.
  void Read(const base::Context& ctx, const fw::ReadRequest& req, fw::ReadResponse& resp) override {
    if (!requireClient(client, resp.diagnostics)) return;
    routerOpenvpnDeviceModel state;
    req.state.Get(state, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    const int64_t serverID = state.ServerID.ValueInt64();
    auto [rec, err] = client->RouterOpenvpnDeviceGet(ctx, serverID, state.ID.ValueString());
    if (err.ok()) {
      state.applyDevice(rec, serverID);  // the profile stays as it was
      resp.state.Set(state, resp.diagnostics);
      return;
    }
    if (klclient::Gone(err, "vpn_device_not_found") || klclient::Gone(err, "server_not_found")) {
      resp.state.RemoveResource();
    } else if (klclient::Gone(err, "not_found")) {
      serviceGoneDiag(resp.diagnostics, err);
    } else if (!routerFailureDiag(resp.diagnostics, err, serverID)) {
      resp.diagnostics.AddError("Could not read the OpenVPN device", err.Message());
    }
  }

  // The profile always comes from prior state, because the platform never sends it again. When the
  // name is unchanged, no request is made: the platform-filled fields are copied from prior state,
  // since the plan may hold them as unknown. Otherwise the rename uses the prior id and the
  // planned name. Both paths set the adopted key to an empty string, and the test then reads it
  // back as absent.
  void Update(const base::Context& ctx, const fw::UpdateRequest& req, fw::UpdateResponse& resp) override {
    interruptExplainer explain(ctx, resp.diagnostics);
    if (!requireClient(client, resp.diagnostics)) return;
    routerOpenvpnDeviceModel plan, prior;
    req.plan.Get(plan, resp.diagnostics);
    req.state.Get(prior, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    const int64_t serverID = prior.ServerID.ValueInt64();
    auto lock = lockServer(serverID);
    plan.Profile = prior.Profile;
    if (plan.Name == prior.Name) {
      plan.ID = prior.ID;
      plan.Address = prior.Address;
      plan.Serial = prior.Serial;
      plan.Online = prior.Online;
      resp.state.Set(plan, resp.diagnostics);
      resp.private_state.SetKey(kAdoptedKey, "", resp.diagnostics);
      return;
    }
    // server_id forces a replacement, so the prior router and the prior id address the device. The
    // answer then fills the other fields through applyDevice.
    auto [env, err] = client->RouterOpenvpnDeviceRename(ctx, serverID, prior.ID.ValueString(), plan.Name.ValueString());
    if (!err.ok()) {
      diagnoseDeviceFailure(resp.diagnostics, err, serverID, "OpenVPN", "Could not rename the OpenVPN device");
      return;
    }
    plan.applyDevice(env.Data, serverID);
    warnUnsaved(resp.diagnostics, env.Saved,
                "OpenVPN device " + prior.ID.ValueString() + " of router " + std::to_string(serverID));
    resp.state.Set(plan, resp.diagnostics);
    resp.private_state.SetKey(kAdoptedKey, "", resp.diagnostics);
  }

  // On success, a pending revocation produces a warning ahead of the unsaved-configuration
  // warning. The two gone codes count as a finished delete and leave no diagnostics. Any other
  // failure goes to diagnoseDeviceFailure.
  void Delete(const base::Context& ctx, const fw::DeleteRequest& req, fw::DeleteResponse& resp) override {
    interruptExplainer explain(ctx, resp.diagnostics);
    if (!requireClient(client, resp.diagnostics)) return;
    routerOpenvpnDeviceModel state;
    req.state.Get(state, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    const int64_t serverID = state.ServerID.ValueInt64();
    // A reference into `state`, which lives until the method returns, so the id stays valid for
    // every message below.
    const std::string& id = state.ID.ValueString();
    const std::string router = std::to_string(serverID);
    auto lock = lockServer(serverID);
    auto [env, err] = client->RouterOpenvpnDeviceDelete(ctx, serverID, id);
    if (err.ok()) {
      if (env.Data.RevocationPending) {
        resp.diagnostics.AddWarning(
            "The router has not received the certificate revocation yet",
            "Device " + id + " is removed from the platform, but router " + router +
                " did not accept the revocation list: the device certificate is STILL ACCEPTED by the router. "
                "Switch the OpenVPN tunnel on again to push the list: terraform apply -replace=<kalvora_router_openvpn "
                "address>, or PUT /v1/servers/" +
                router + "/router/openvpn with enabled: true.");
      }
      warnUnsaved(resp.diagnostics, env.Saved, "the deleted OpenVPN device " + id + " of router " + router);
      return;
    }
    if (klclient::Gone(err, "vpn_device_not_found") || klclient::Gone(err, "server_not_found")) return;
    diagnoseDeviceFailure(resp.diagnostics, err, serverID, "OpenVPN", "Could not delete the OpenVPN device");
  }
};

}  // namespace

// Each call builds a new, separate resource instance.
std::unique_ptr<fw::Resource> NewRouterOpenvpnDeviceResource() {
  return std::make_unique<routerOpenvpnDeviceResource>();
}

}  // namespace provider
