// The device resource of a router tunnel, one class for both kinds: every
// write runs under the router's lock, only `name` changes in place, and a
// device gone from the platform (or its router gone) leaves state. The kinds
// differ in their records, their create call and what its answer carries,
// their read-only attributes and texts, which a vpnDeviceKind names.
// Included only by the kind's own file, so each kind is compiled once.
#pragma once

#include <cstdint>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "internal/klapi/records.h"
#include "internal/klclient/client.h"
#include "internal/klclient/problem.h"
#include "internal/klclient/types.h"
#include "internal/provider/process_locks.h"
#include "internal/provider/resource_skeleton.h"
#include "internal/provider/router_common.h"
#include "internal/provider/router_vpn_common.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/planmodifiers.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/schema.h"

namespace provider {

// What a device create answered: the device's id (empty when the answer
// named none) and whether the router saved its configuration.
struct vpnDeviceCreated {
  std::string id;
  std::optional<bool> saved;
};

// What tells one device kind from the other; kept in static storage by the
// kind's file. `Model` has Bind, the members ID, ServerID and Name, and
// applyDevice(record, serverID).
template <class Model, class Record>
struct vpnDeviceKind {
  std::string_view typeSuffix;  // "_router_wireguard_device"
  std::string_view kind;        // "WireGuard": names the device in every text
  std::string_view path;        // "wireguard": the tunnel's part of the API path
  const char* description;
  const char* idDescription;
  // The kind's attributes besides id, server_id and name.
  void (*attributes)(std::map<std::string, framework::Attribute>& a);
  // Sends the create; when the answer names the device, fills `plan` from it.
  base::Result<vpnDeviceCreated> (*create)(klclient::Client& c, const base::Context& ctx, int64_t serverID,
                                           Model& plan);
  base::Result<Record> (klclient::Client::*get)(const base::Context&, int64_t, const std::string&);
  base::Result<klclient::Envelope<Record>> (klclient::Client::*rename)(const base::Context&, int64_t,
                                                                       const std::string&, const std::string&);
  base::Result<klclient::Envelope<klapi::DeletedDevice>> (klclient::Client::*remove)(const base::Context&, int64_t,
                                                                                     const std::string&);
  // Carries into the plan what the platform never returns again; null when
  // the kind has nothing of that sort.
  void (*keepUnreturned)(Model& plan, const Model& prior);
  // Carries into the plan every attribute the platform fills, for an update
  // that sends nothing.
  void (*keepComputed)(Model& plan, const Model& prior);
  // Warnings of a successful delete besides the unsaved one; null: none.
  void (*deleted)(framework::Diagnostics& diags, const klapi::DeletedDevice& answer, const std::string& id,
                  int64_t serverID);
};

template <class Model, class Record>
class vpnDeviceResource final : public ResourceSkeleton<Model>, public framework::ResourceWithImportState {
 public:
  explicit vpnDeviceResource(const vpnDeviceKind<Model, Record>& kind)
      : ResourceSkeleton<Model>({.typeSuffix = std::string(kind.typeSuffix),
                                 .goneCodes = {"vpn_device_not_found", "server_not_found"},
                                 .readFailure = "Could not read the " + std::string(kind.kind) + " device",
                                 .adoptedAfterUpdate = AdoptedAfterUpdate::kClearedOnSuccess}),
        kind_(kind) {}

  void Schema(framework::ResourceSchemaResponse& resp) override {
    auto& s = describedBlock(resp.schema, kind_.description);
    auto& a = s.attributes;
    a["id"] = vpnComputed(framework::StringAttribute(), kind_.idDescription)
                  .PlanModifiers({framework::planmodifier::UseStateForUnknown()});
    a["server_id"] =
        vpnServerIDAttribute("The router whose tunnel the device belongs to. Changing it recreates the resource.");
    a["name"] = vpnDeviceNameAttribute();
    kind_.attributes(a);
  }

  void ImportState(const base::Context& ctx, const framework::ImportStateRequest& req,
                   framework::ImportStateResponse& resp) override {
    this->importState(ctx, req, resp);
  }

 protected:
  void importID(const Call&, const framework::ImportStateRequest& req, framework::ImportStateResponse& resp) override {
    importVpnDeviceID(req.id, resp, "router " + std::string(kind_.kind) + " device");
  }

  std::unique_lock<std::mutex> lockFor(const Model& m) override { return lockServer(m.ServerID.ValueInt64()); }

  void create(const Call& call, Model& plan, framework::CreateResponse& resp) override {
    const int64_t serverID = plan.ServerID.ValueInt64();
    const std::string fallback = "Could not add the " + std::string(kind_.kind) + " device";
    const auto created = kind_.create(call.client, call.ctx, serverID, plan);
    if (!created.ok()) {
      diagnoseDeviceFailure(resp.diagnostics, created.error(), serverID, kind_.kind, fallback);
      return;
    }
    if (created->id.empty()) {
      // Without its id the device can be neither read nor deleted; a state
      // without it would lose track of what the platform may have added.
      resp.diagnostics.AddError(fallback, noDeviceIDDetail(serverID, kind_.path));
      return;
    }
    warnUnsaved(resp.diagnostics, created->saved, subject(created->id, serverID));
    resp.state.Set(plan, resp.diagnostics);
  }

  base::Error read(const Call& call, Model& state, framework::ReadResponse& resp) override {
    const int64_t serverID = state.ServerID.ValueInt64();
    const auto device = (call.client.*kind_.get)(call.ctx, serverID, state.ID.ValueString());
    if (!device.ok()) return routerReadError(resp.diagnostics, device.error(), serverID);
    state.applyDevice(*device, serverID);  // what the platform returns only once stays as it was
    return {};
  }

  void update(const Call& call, Model& plan, const Model& prior, framework::UpdateResponse& resp) override {
    const int64_t serverID = prior.ServerID.ValueInt64();
    if (kind_.keepUnreturned != nullptr) kind_.keepUnreturned(plan, prior);
    // The same value state and, when known, the same text: nothing to send.
    if (plan.Name == prior.Name) {
      kind_.keepComputed(plan, prior);
      resp.state.Set(plan, resp.diagnostics);
      return;
    }
    const auto renamed =
        (call.client.*kind_.rename)(call.ctx, serverID, prior.ID.ValueString(), plan.Name.ValueString());
    if (!renamed.ok()) {
      diagnoseDeviceFailure(resp.diagnostics, renamed.error(), serverID, kind_.kind,
                            "Could not rename the " + std::string(kind_.kind) + " device");
      return;
    }
    plan.applyDevice(renamed->Data, serverID);
    warnUnsaved(resp.diagnostics, renamed->Saved, subject(prior.ID.ValueString(), serverID));
    resp.state.Set(plan, resp.diagnostics);
  }

  void remove(const Call& call, const Model& state, framework::DeleteResponse& resp) override {
    const int64_t serverID = state.ServerID.ValueInt64();
    const std::string& id = state.ID.ValueString();
    const auto deleted = (call.client.*kind_.remove)(call.ctx, serverID, id);
    if (deleted.ok()) {
      if (kind_.deleted != nullptr) kind_.deleted(resp.diagnostics, deleted->Data, id, serverID);
      warnUnsaved(resp.diagnostics, deleted->Saved, "the deleted " + subject(id, serverID));
      return;
    }
    if (this->isGone(deleted.error())) return;
    diagnoseDeviceFailure(resp.diagnostics, deleted.error(), serverID, kind_.kind,
                          "Could not delete the " + std::string(kind_.kind) + " device");
  }

 private:
  // "WireGuard device dev1 of router 42"
  std::string subject(const std::string& id, int64_t serverID) const {
    return std::string(kind_.kind) + " device " + id + " of router " + std::to_string(serverID);
  }

  const vpnDeviceKind<Model, Record>& kind_;
};

}  // namespace provider
