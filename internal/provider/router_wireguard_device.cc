// kalvora_router_wireguard_device: one peer of a router's WireGuard tunnel.
#include "internal/klclient/problem.h"
#include "internal/provider/base.h"
#include "internal/provider/patterns.h"
#include "internal/provider/router_common.h"
#include "internal/provider/router_vpn_common.h"
#include "internal/provider/router_wireguard_resource.h"
#include "internal/provider/validators.h"
#include "tfplugin/framework/planmodifiers.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;

// Sets every model field from a device record. An empty address becomes null through textOrNull,
// and a missing online flag becomes null through boolOrNull. The server ID comes from the caller,
// not from the record.
void routerWireguardDeviceModel::applyDevice(const klapi::WireGuardDevice& d, int64_t serverID) {
  ID = fw::types::StringValue(d.Id);
  ServerID = fw::types::Int64Value(serverID);
  Name = fw::types::StringValue(d.Name);
  PublicKey = fw::types::StringValue(d.PublicKey);
  Address = textOrNull(d.Address);
  AllowedIPs = stringListValue(d.AllowedIps);
  Present = fw::types::BoolValue(d.Present);
  Online = boolOrNull(d.Online);
  Foreign = fw::types::BoolValue(d.Foreign);
  CustomAllowed = fw::types::BoolValue(d.CustomAllowed);
}

// Copies the device fields of a create answer into a plain device record, so that applyDevice
// fills state the same way after create as after read or rename. Any other field of the create
// answer is not copied.
klapi::WireGuardDevice deviceOfCreated(const klapi::WireGuardDeviceCreated& c) {
  klapi::WireGuardDevice d;
  d.Address = c.Address;
  d.AllowedIps = c.AllowedIps;
  d.CustomAllowed = c.CustomAllowed;
  d.Foreign = c.Foreign;
  d.Id = c.Id;
  d.Name = c.Name;
  d.Online = c.Online;
  d.Present = c.Present;
  d.PublicKey = c.PublicKey;
  return d;
}

namespace {

// Used as both the plain and the markdown description of the schema block.
const char* const kDeviceDescription =
    "A device (peer) of a router's WireGuard tunnel. The private key never leaves the device: generate the key "
    "pair on the device (or in Terraform with the key-pair resource of a community WireGuard provider) and give "
    "the platform only the public half. Everything the device needs for its configuration is read back: its "
    "`address` here, and `public_key`, `endpoint`, `allowed_ips`, `dns` and `keepalive` of the tunnel from "
    "`kalvora_router_wireguard`.\n\nThe tunnel must be enabled before a device is added, so the device should "
    "reference the tunnel resource (take `server_id` from it) to be ordered after it. A tunnel takes up to ten "
    "devices. The only changeable field is `name`; a new key means a new device.";

// Marks an attribute as computed and gives it the same text as both plain and markdown
// description.
fw::Attribute computed(fw::Attribute a, const std::string& description) {
  return a.Computed().Description(description).MarkdownDescription(description);
}

// The plan's and the prior name are equal: the same value state and, when
// known, the same text.
bool sameName(const fw::types::String& a, const fw::types::String& b) { return a == b; }

// Resource with hand-written create, read, update and delete. Create, Update and Delete each take
// the router's lock through lockServer before the client call and hold it until they return, so
// changes to one router run one at a time. Read takes no lock. Each method checks for a configured
// client first and stops early if the plan or state cannot be decoded.
class routerWireguardDeviceResource final : public baseResource, public fw::ResourceWithImportState {
 public:
  // The type name is the provider's type name followed by the suffix, so a provider named "x"
  // gives "x_router_wireguard_device".
  void Metadata(const fw::ResourceMetadataRequest& req, fw::ResourceMetadataResponse& resp) override {
    resp.type_name = req.provider_type_name + "_router_wireguard_device";
  }

  void Schema(fw::ResourceSchemaResponse& resp) override {
    auto& s = resp.schema.block;
    s.description = kDeviceDescription;
    s.markdown_description = kDeviceDescription;
    auto& a = s.attributes;
    // UseStateForUnknown carries the prior id into update plans, so a rename plans the id as known
    // and unchanged.
    a["id"] = computed(fw::StringAttribute(),
                       "Device identifier on the router (`dev1`), assigned by the platform.")
                  .PlanModifiers({fw::planmodifier::UseStateForUnknown()});
    const std::string serverID =
        "The router whose tunnel the device belongs to. Changing it recreates the resource.";
    // The device cannot move to another router, so a new server_id forces a replacement.
    // AtLeast(1) rejects zero and negative IDs when the configuration is validated.
    a["server_id"] = fw::Int64Attribute()
                         .Required()
                         .Description(serverID)
                         .MarkdownDescription(serverID)
                         .Validators({fw::int64validator::AtLeast(1)})
                         .PlanModifiers({fw::planmodifier::RequiresReplace()});
    const std::string name = "Your name for the device, up to 64 characters.";
    // name is the only attribute that Update sends. Empty names, names over 64 characters, and
    // names with control characters or leading or trailing spaces are rejected before any call.
    a["name"] = fw::StringAttribute()
                    .Required()
                    .Description(name)
                    .MarkdownDescription(name)
                    .Validators({fw::stringvalidator::UTF8LengthBetween(1, 64), noControlCharsValidator(),
                                 noEdgeSpaceValidator()});
    const std::string key =
        "Public key of the device, 44 characters base64 (the `wg pubkey` output). The platform additionally "
        "requires the canonical encoding and answers `invalid_public_key` otherwise. Changing the key recreates "
        "the device.";
    // The pattern checks only the shape of the key. The platform refuses a key that matches but is
    // not canonical. No call changes a key, so a new key means replacing the device.
    a["public_key"] =
        fw::StringAttribute()
            .Required()
            .Description(key)
            .MarkdownDescription(key)
            .Validators({matchesPattern(patterns().wireguardKeyPattern,
                                        "must be a 44-character base64 WireGuard public key ending with =")})
            .PlanModifiers({fw::planmodifier::RequiresReplace()});
    // These computed attributes have no plan modifier, so they can be planned as unknown after a
    // rename. Update then fills them from the prior state or from the rename answer.
    a["address"] = computed(fw::StringAttribute(),
                            "Address of the device inside the tunnel, assigned by the platform. Use it with the "
                            "tunnel `subnet` prefix in the `[Interface]` section.");
    a["allowed_ips"] = computed(fw::ListAttribute(fw::Type::String()),
                                "Ranges the router routes to this device; normally the device's own address as /32.");
    a["present"] = computed(fw::BoolAttribute(),
                            "The peer exists on the router. Switching the tunnel off keeps its peers, so this stays "
                            "true. False when the peer was removed inside the router by hand (replace the resource "
                            "to restore it) or when the tunnel interface is gone from the router (enable the tunnel "
                            "first).");
    a["online"] = computed(fw::BoolAttribute(),
                           "A handshake happened within the last three minutes. Not set when the router reports no "
                           "handshake at all - including a device that has never connected.");
    a["foreign"] = computed(fw::BoolAttribute(),
                            "The peer was added inside the router, not through the platform: it can be deleted but "
                            "not renamed.");
    a["custom_allowed"] = computed(fw::BoolAttribute(),
                                   "`allowed_ips` were changed inside the router by hand; the platform shows them as "
                                   "they are.");
  }

  void ImportState(const base::Context& ctx, const fw::ImportStateRequest& req,
                   fw::ImportStateResponse& resp) override {
    // Without a configured client the import stops here with that diagnostic and does not parse
    // the ID.
    if (!requireClient(client, resp.diagnostics)) return;
    importVpnDeviceID(ctx, req.id, resp, "router WireGuard device");
  }

  void Create(const base::Context& ctx, const fw::CreateRequest& req, fw::CreateResponse& resp) override {
    interruptExplainer explain(ctx, resp.diagnostics);
    if (!requireClient(client, resp.diagnostics)) return;
    routerWireguardDeviceModel plan;
    req.plan.Get(plan, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    const int64_t serverID = plan.ServerID.ValueInt64();
    // The lock is held until Create returns, so no other change to this router runs between the
    // POST and writing the state.
    auto lock = lockServer(serverID);
    auto [env, err] = client->RouterWireguardDeviceCreate(ctx, serverID, plan.Name.ValueString(),
                                                          plan.PublicKey.ValueString());
    if (!err.ok()) {
      // diagnoseDeviceFailure turns platform codes into their own texts. Nothing is written to
      // state, so Terraform records no device.
      diagnoseDeviceFailure(resp.diagnostics, err, serverID, "WireGuard", "Could not add the WireGuard device");
      return;
    }
    if (env.Data.Id.empty()) {
      // Without its id the device can be neither read nor deleted; a state
      // without it would lose track of what the platform may have added.
      resp.diagnostics.AddError("Could not add the WireGuard device", noDeviceIDDetail(serverID, "wireguard"));
      return;
    }
    // The offered client configuration repeats what the tunnel and the
    // device attributes already carry; it is stored nowhere.
    plan.applyDevice(deviceOfCreated(env.Data), serverID);
    // Warns when the router applied the device but did not save its configuration. The state is
    // still set, because the device exists.
    warnUnsaved(resp.diagnostics, env.Saved,
                "WireGuard device " + env.Data.Id + " of router " + std::to_string(serverID));
    resp.state.Set(plan, resp.diagnostics);
  }

  void Read(const base::Context& ctx, const fw::ReadRequest& req, fw::ReadResponse& resp) override {
    if (!requireClient(client, resp.diagnostics)) return;
    routerWireguardDeviceModel state;
    req.state.Get(state, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    const int64_t serverID = state.ServerID.ValueInt64();
    // The device is looked up by the id stored in state and the server ID.
    auto [rec, err] = client->RouterWireguardDeviceGet(ctx, serverID, state.ID.ValueString());
    if (err.ok()) {
      state.applyDevice(rec, serverID);
      resp.state.Set(state, resp.diagnostics);
      return;
    }
    // The device or its router no longer exists, so the resource is dropped from state and the
    // next plan creates it again.
    if (klclient::Gone(err, "vpn_device_not_found") || klclient::Gone(err, "server_not_found")) {
      resp.state.RemoveResource();
    } else if (klclient::Gone(err, "not_found")) {
      serviceGoneDiag(resp.diagnostics, err);
    } else if (!routerFailureDiag(resp.diagnostics, err, serverID)) {
      resp.diagnostics.AddError("Could not read the WireGuard device", err.Message());
    }
  }

  void Update(const base::Context& ctx, const fw::UpdateRequest& req, fw::UpdateResponse& resp) override {
    interruptExplainer explain(ctx, resp.diagnostics);
    if (!requireClient(client, resp.diagnostics)) return;
    routerWireguardDeviceModel plan, prior;
    req.plan.Get(plan, resp.diagnostics);
    req.state.Get(prior, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    // The server ID comes from the prior state. A changed server_id forces a replacement and never
    // reaches Update.
    const int64_t serverID = prior.ServerID.ValueInt64();
    auto lock = lockServer(serverID);
    // An unchanged name needs no call. The computed values, which may be unknown in the plan, are
    // copied from the prior state, so the state stays as Read left it.
    if (sameName(plan.Name, prior.Name)) {
      plan.ID = prior.ID;
      plan.Address = prior.Address;
      plan.AllowedIPs = prior.AllowedIPs;
      plan.Present = prior.Present;
      plan.Online = prior.Online;
      plan.Foreign = prior.Foreign;
      plan.CustomAllowed = prior.CustomAllowed;
      resp.state.Set(plan, resp.diagnostics);
      // Writing an empty value under kAdoptedKey clears the adopted mark after every successful
      // update, whether or not a call was made.
      resp.private_state.SetKey(kAdoptedKey, "", resp.diagnostics);
      return;
    }
    // Only the name is sent, with the id taken from the prior state. The answer refreshes every
    // computed field.
    auto [env, err] =
        client->RouterWireguardDeviceRename(ctx, serverID, prior.ID.ValueString(), plan.Name.ValueString());
    // A refused rename, for example of a device added inside the router, leaves the prior state as
    // it was.
    if (!err.ok()) {
      diagnoseDeviceFailure(resp.diagnostics, err, serverID, "WireGuard", "Could not rename the WireGuard device");
      return;
    }
    plan.applyDevice(env.Data, serverID);
    warnUnsaved(resp.diagnostics, env.Saved,
                "WireGuard device " + prior.ID.ValueString() + " of router " + std::to_string(serverID));
    resp.state.Set(plan, resp.diagnostics);
    resp.private_state.SetKey(kAdoptedKey, "", resp.diagnostics);
  }

  void Delete(const base::Context& ctx, const fw::DeleteRequest& req, fw::DeleteResponse& resp) override {
    interruptExplainer explain(ctx, resp.diagnostics);
    if (!requireClient(client, resp.diagnostics)) return;
    routerWireguardDeviceModel state;
    req.state.Get(state, resp.diagnostics);
    if (resp.diagnostics.HasError()) return;
    const int64_t serverID = state.ServerID.ValueInt64();
    auto lock = lockServer(serverID);
    auto [env, err] = client->RouterWireguardDeviceDelete(ctx, serverID, state.ID.ValueString());
    if (err.ok()) {
      // A successful delete only warns when the router did not save. Because no error is added,
      // the resource leaves state.
      warnUnsaved(resp.diagnostics, env.Saved,
                  "the deleted WireGuard device " + state.ID.ValueString() + " of router " +
                      std::to_string(serverID));
      return;
    }
    // A device or router that is already gone needs no deletion, so this returns without a
    // diagnostic. Any other failure, including a bare "not_found", is an error, and the resource
    // stays in state.
    if (klclient::Gone(err, "vpn_device_not_found") || klclient::Gone(err, "server_not_found")) return;
    diagnoseDeviceFailure(resp.diagnostics, err, serverID, "WireGuard", "Could not delete the WireGuard device");
  }
};

}  // namespace

// Each call returns a new resource instance with no client set.
std::unique_ptr<fw::Resource> NewRouterWireguardDeviceResource() {
  return std::make_unique<routerWireguardDeviceResource>();
}

}  // namespace provider
