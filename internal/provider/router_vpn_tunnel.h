// The tunnel resource of a router, one class for both kinds: the WireGuard
// and the OpenVPN tunnel always exist on the platform and are only switched
// on and off, under the router's lock; they differ in their records, their
// read-only attributes, their texts and the client calls, which a
// vpnTunnelKind names. Included only by the kind's own file, so each kind is
// compiled once.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "internal/klclient/client.h"
#include "internal/klclient/problem.h"
#include "internal/klclient/types.h"
#include "internal/provider/imports.h"
#include "internal/provider/process_locks.h"
#include "internal/provider/resource_skeleton.h"
#include "internal/provider/router_common.h"
#include "internal/provider/router_vpn_common.h"
#include "tfplugin/framework/data.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/schema.h"

namespace provider {

// What tells one tunnel kind from the other; kept in static storage by the
// kind's file. `Model` has Bind, the members ServerID and Enabled, and
// applyTunnel(record, serverID) filling every field from the record.
template <class Model, class Record>
struct vpnTunnelKind {
  std::string_view typeSuffix;  // "_router_wireguard"
  std::string_view kind;        // "WireGuard": names the tunnel in every text
  const char* description;
  const char* serverIDDescription;
  // The kind's read-only attributes.
  void (*attributes)(std::map<std::string, framework::Attribute>& a);
  base::Result<Record> (klclient::Client::*get)(const base::Context&, int64_t);
  base::Result<klclient::Envelope<Record>> (klclient::Client::*set)(const base::Context&, int64_t, bool);
  // Warnings of a plan that keeps the resource, from the prior state; null
  // when the kind has none.
  void (*planWarnings)(const Model& prior, framework::Diagnostics& diags);
};

template <class Model, class Record>
class vpnTunnelResource final : public SettingSkeleton<Model>,
                                public framework::ResourceWithImportState,
                                public framework::ResourceWithModifyPlan {
 public:
  explicit vpnTunnelResource(const vpnTunnelKind<Model, Record>& kind)
      : SettingSkeleton<Model>({.typeSuffix = std::string(kind.typeSuffix),
                                .goneCodes = {"server_not_found"},
                                .readFailure = "Could not read the " + std::string(kind.kind) + " tunnel",
                                // After every switch, whatever its outcome: the resource is ours now.
                                .adoptedAfterUpdate = AdoptedAfterUpdate::kClearedAlways}),
        kind_(kind) {}

  void Schema(framework::ResourceSchemaResponse& resp) override {
    auto& s = describedBlock(resp.schema, kind_.description);
    auto& a = s.attributes;
    a["server_id"] = vpnServerIDAttribute(kind_.serverIDDescription);
    const std::string enabled = "Whether the tunnel accepts connections. The only field you set.";
    a["enabled"] = described(framework::BoolAttribute().Required(), enabled);
    kind_.attributes(a);
  }

  void ModifyPlan(const base::Context& ctx, const framework::ModifyPlanRequest& req,
                  framework::ModifyPlanResponse& resp) override {
    this->modifyPlan(ctx, req, resp);
  }

  void ImportState(const base::Context& ctx, const framework::ImportStateRequest& req,
                   framework::ImportStateResponse& resp) override {
    this->importState(ctx, req, resp);
  }

 protected:
  void importID(const Call&, const framework::ImportStateRequest& req, framework::ImportStateResponse& resp) override {
    importInt64Into(req, resp, "server_id", "router " + std::string(kind_.kind) + " tunnel");
  }

  // On destroy: the tunnel stays as it is, say so in the plan. On every
  // other plan that keeps the resource: whatever the kind has to say about
  // the prior state.
  void planDestroy(const PlanCall&, const Model& prior, framework::ModifyPlanResponse& resp) override {
    warnTunnelStays(resp.diagnostics, "The " + std::string(kind_.kind) + " tunnel stays on the router as it is",
                    prior.ServerID.ValueInt64(), prior.Enabled.IsKnown() && prior.Enabled.ValueBool());
  }
  void planUpdate(const PlanCall&, const Model&, const Model& prior, framework::ModifyPlanResponse& resp) override {
    if (kind_.planWarnings != nullptr) kind_.planWarnings(prior, resp.diagnostics);
  }

  std::unique_lock<std::mutex> lockFor(const Model& m) override { return lockServer(m.ServerID.ValueInt64()); }

  base::Error read(const Call& call, Model& state, framework::ReadResponse& resp) override {
    const int64_t serverID = state.ServerID.ValueInt64();
    const auto tunnel = (call.client.*kind_.get)(call.ctx, serverID);
    if (!tunnel.ok()) return routerReadError(resp.diagnostics, tunnel.error(), serverID);
    state.applyTunnel(*tunnel, serverID);
    return {};
  }

  // One PUT of `enabled` (under the router's lock); after an unreachable
  // router a read-back, so that state shows what the router holds. The
  // tunnel record always exists: Delete only forgets the resource.
  void apply(const Call& call, Model& plan, framework::Data& state, framework::PrivateState&,
             framework::Diagnostics& diags) override {
    const int64_t serverID = plan.ServerID.ValueInt64();
    const std::string kind(kind_.kind);
    const auto switched = (call.client.*kind_.set)(call.ctx, serverID, plan.Enabled.ValueBool());
    if (switched.ok()) {
      plan.applyTunnel(switched->Data, serverID);
      warnUnsaved(diags, switched->Saved, "the " + kind + " tunnel of router " + std::to_string(serverID));
      state.Set(plan, diags);
      return;
    }
    if (klclient::ErrorCode(switched.error()) == "router_unreachable") {
      // The switch may have reached the router after all: record what the
      // router holds now. A failed read-back leaves the state as it was.
      const auto tunnel = (call.client.*kind_.get)(call.ctx, serverID);
      if (tunnel.ok()) {
        plan.applyTunnel(*tunnel, serverID);
        state.Set(plan, diags);
      }
    }
    diagnoseTunnelFailure(diags, switched.error(), serverID, "Could not switch the " + kind + " tunnel");
  }

  const vpnTunnelKind<Model, Record>& kind_;
};

}  // namespace provider
