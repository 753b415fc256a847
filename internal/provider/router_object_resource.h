// The numbered-object resource of a router, one class for firewall rules and
// port forwards: both are objects of the router addressed by their number,
// written under the router's lock, read back after an unreachable router,
// dropped from state when the router or the object is gone, and imported as
// "<server ID>,<number>". They differ in their records, their own
// attributes and error codes, their texts and the client calls, which a
// routerObjectKind names. Included only by the kind's own file, so each kind
// is compiled once.
#pragma once

#include <chrono>
#include <cstdint>
#include <map>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "internal/klapi/records.h"
#include "internal/klclient/client.h"
#include "internal/klclient/problem.h"
#include "internal/klclient/types.h"
#include "internal/provider/operation_diags.h"
#include "internal/provider/process_locks.h"
#include "internal/provider/resource_skeleton.h"
#include "internal/provider/router_common.h"
#include "tfplugin/framework/data.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/planmodifiers.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/schema.h"
#include "tfplugin/framework/validators.h"

namespace provider {

// A text field of a router object's model with its name in the API body.
template <class Model>
struct routerTextField {
  const char* name;
  framework::types::String Model::*field;
};

// What tells one numbered router object from the other; kept in static
// storage by the kind's file. `Model` has Bind, the members ID, ServerID,
// Priority, Enabled, Editable and Extra, and applyRecord(record, serverID)
// filling every field from the record (which does not name its router).
template <class Model, class Record>
struct routerObjectKind {
  std::string_view typeSuffix;  // "_router_firewall_rule"
  std::string_view noun;        // "rule": "The rule number is already taken"
  std::string_view subject;     // "router rule": "Could not read the router rule"
  std::string_view savedNoun;   // "rule": "rule 2000 of router 7" in the unsaved warning
  std::string_view importKind;  // "router firewall rule": names the object in import errors
  std::string_view listPath;    // "firewall-rules": the objects' part of the API path
  // Added to the refusal of an invalid request, and to the number-taken
  // text after "has this number".
  std::string_view rejectedNote;
  std::string_view takenNote;
  const char* description;
  const char* idDescription;
  const char* serverIDDescription;
  const char* priorityDescription;
  const char* editableDescription;
  const char* extraDescription;
  // The kind's attributes besides id, server_id, priority, enabled,
  // description, editable and extra.
  void (*attributes)(std::map<std::string, framework::Attribute>& a);
  // The text fields a write sends: each known one on create, each changed
  // one on update (null clears it).
  std::span<const routerTextField<Model>> texts;
  // On an update that sends nothing, carries the kind's read-only fields
  // besides editable and extra from the prior state; null when it has none.
  void (*keepReadOnly)(Model& plan, const Model& prior);
  // The texts of the kind's own error codes.
  std::span<const FailureText<>> ownFailures;
  base::Result<Record> (klclient::Client::*get)(const base::Context&, int64_t, int64_t);
  base::Result<klclient::Envelope<Record>> (klclient::Client::*create)(const base::Context&, int64_t,
                                                                       const klclient::RouterFields&);
  base::Result<klclient::Envelope<Record>> (klclient::Client::*update)(const base::Context&, int64_t, int64_t,
                                                                       const klclient::RouterFields&);
  base::Result<klclient::Envelope<klapi::Deleted>> (klclient::Client::*remove)(const base::Context&, int64_t, int64_t);
};

template <class Model, class Record>
class routerObjectResource final : public ResourceSkeleton<Model>, public framework::ResourceWithImportState {
 public:
  explicit routerObjectResource(const routerObjectKind<Model, Record>& kind)
      : ResourceSkeleton<Model>({.typeSuffix = std::string(kind.typeSuffix),
                                 .goneCodes = {"router_rule_not_found", "server_not_found"},
                                 .readFailure = "Could not read the " + std::string(kind.subject),
                                 .adoptedAfterUpdate = AdoptedAfterUpdate::kClearedOnSuccess}),
        kind_(kind) {}

  void Schema(framework::ResourceSchemaResponse& resp) override {
    namespace fw = framework;
    auto& s = describedBlock(resp.schema, kind_.description);
    auto& a = s.attributes;
    const std::string noun(kind_.noun);
    a["id"] = described(fw::Int64Attribute().Computed().PlanModifiers({fw::planmodifier::UseStateForUnknown()}),
                        kind_.idDescription);
    a["server_id"] = described(fw::Int64Attribute()
                                   .Required()
                                   .Validators({fw::int64validator::AtLeast(1)})
                                   .PlanModifiers({fw::planmodifier::RequiresReplace()}),
                               kind_.serverIDDescription);
    a["priority"] = described(
        fw::Int64Attribute()
            .Optional()
            .Computed()
            .Validators({fw::int64validator::Between(2000, 999000)})
            .PlanModifiers({fw::planmodifier::UseStateForUnknown(), fw::planmodifier::RequiresReplaceIfConfigured()}),
        kind_.priorityDescription);
    a["enabled"] = described(fw::BoolAttribute().Optional().Computed().Default(fw::Value::Bool(true)),
                             "A disabled " + noun + " stays on the router and does nothing. Enabled by default.");
    a["description"] =
        described(fw::StringAttribute().Optional().Validators({fw::stringvalidator::UTF8LengthBetween(1, 120),
                                                               noControlCharsValidator(), noEdgeSpaceValidator()}),
                  "A note on the " + noun + ", up to 120 characters, without control characters.");
    a["editable"] = described(fw::BoolAttribute().Computed(), kind_.editableDescription);
    a["extra"] = described(fw::ListAttribute(fw::Type::String()).Computed(), kind_.extraDescription);
    kind_.attributes(a);
  }

  void ImportState(const base::Context& ctx, const framework::ImportStateRequest& req,
                   framework::ImportStateResponse& resp) override {
    this->importState(ctx, req, resp);
  }

 protected:
  void importID(const Call&, const framework::ImportStateRequest& req, framework::ImportStateResponse& resp) override {
    importRouterRuleID(req.id, resp, kind_.importKind);
  }

  std::unique_lock<std::mutex> lockFor(const Model& m) override { return lockServer(m.ServerID.ValueInt64()); }

  void create(const Call& call, Model& m, framework::CreateResponse& resp) override {
    const int64_t server = m.ServerID.ValueInt64();
    klclient::RouterFields body;
    body["enabled"] = m.Enabled.ValueBool();
    if (m.Priority.IsKnown()) body["priority"] = m.Priority.ValueInt64();
    for (const auto& t : kind_.texts) {
      const auto& v = m.*t.field;
      if (v.IsKnown()) body[t.name] = v.ValueString();
    }

    const auto created = (call.client.*kind_.create)(call.ctx, server, body);
    if (!created.ok()) {
      const base::Error& err = created.error();
      diagnoseFailure(resp.diagnostics, err, server, "Could not create the " + std::string(kind_.subject));
      if (klclient::ErrorCode(err) == "router_unreachable") {
        // The object may exist now without Terraform knowing its number.
        const std::string id = std::to_string(server);
        const std::string noun(kind_.noun);
        resp.diagnostics.AddError("The " + noun + " may have been created",
                                  "The router did not answer the read-back after the change. If the " + noun +
                                      " appears in GET /v1/servers/" + id + "/router/" + std::string(kind_.listPath) +
                                      ", import it instead of creating a second one: terraform import <resource "
                                      "address> " +
                                      id + ",<" + noun + " number> (tofu import in OpenTofu)");
      }
      return;
    }
    m.applyRecord(created->Data, server);
    warnUnsaved(resp.diagnostics, created->Saved, saved(created->Data.Priority, server));
    resp.state.Set(m, resp.diagnostics);
  }

  base::Error read(const Call& call, Model& m, framework::ReadResponse& resp) override {
    const int64_t server = m.ServerID.ValueInt64();
    const auto object = (call.client.*kind_.get)(call.ctx, server, m.ID.ValueInt64());
    if (!object.ok()) return routerReadError(resp.diagnostics, object.error(), server);
    m.applyRecord(*object, server);
    return {};
  }

  void update(const Call& call, Model& m, const Model& prior, framework::UpdateResponse& resp) override {
    m.ID = prior.ID;
    m.Priority = prior.Priority;
    const int64_t server = prior.ServerID.ValueInt64();
    const int64_t number = prior.ID.ValueInt64();

    klclient::RouterFields body;
    if (m.Enabled != prior.Enabled) body["enabled"] = m.Enabled.ValueBool();
    for (const auto& t : kind_.texts) {
      const auto& v = m.*t.field;
      if (v == prior.*t.field) continue;
      if (v.IsNull()) {
        body[t.name] = nullptr;
      } else {
        body[t.name] = v.ValueString();
      }
    }

    if (body.empty()) {
      if (kind_.keepReadOnly != nullptr) kind_.keepReadOnly(m, prior);
      m.Editable = prior.Editable;
      m.Extra = prior.Extra;
      resp.state.Set(m, resp.diagnostics);
      return;
    }

    const auto updated = (call.client.*kind_.update)(call.ctx, server, number, body);
    if (!updated.ok()) {
      const base::Error& err = updated.error();
      if (klclient::ErrorCode(err) == "router_unreachable") readBackAfterFailure(call, server, number, m, resp);
      diagnoseFailure(resp.diagnostics, err, server, "Could not change the " + std::string(kind_.subject));
      return;
    }
    m.applyRecord(updated->Data, server);
    warnUnsaved(resp.diagnostics, updated->Saved, saved(number, server));
    resp.state.Set(m, resp.diagnostics);
  }

  void remove(const Call& call, const Model& m, framework::DeleteResponse& resp) override {
    const int64_t server = m.ServerID.ValueInt64();
    const auto deleted = (call.client.*kind_.remove)(call.ctx, server, m.ID.ValueInt64());
    if (!deleted.ok()) {
      if (this->isGone(deleted.error())) return;
      diagnoseFailure(resp.diagnostics, deleted.error(), server, "Could not delete the " + std::string(kind_.subject));
      return;
    }
    warnUnsaved(resp.diagnostics, deleted->Saved, "the deleted " + saved(m.ID.ValueInt64(), server));
  }

 private:
  // "rule 2000 of router 7": the subject of the unsaved-change warning.
  std::string saved(int64_t number, int64_t server) const {
    return std::string(kind_.savedNoun) + " " + std::to_string(number) + " of router " + std::to_string(server);
  }

  // Exactly one error for a failed write: the router-wide codes first, then
  // the codes every numbered object knows, then the kind's own, else the
  // caller's summary.
  void diagnoseFailure(framework::Diagnostics& diags, const base::Error& err, int64_t server,
                       const std::string& fallback) const {
    if (routerFailureDiag(diags, err, server)) return;
    static const FailureText<"noun", "server", "rejectedNote", "takenNote"> kObjectTexts[] = {
        {{"invalid_request", "invalid_router_rule"},
         "The platform rejected the {noun}",
         "The text of the refusal names the field that did not pass.{rejectedNote}\n\n"},
        {"router_rule_taken", "The {noun} number is already taken",
         "Another {noun} on the router has this number{takenNote}. Pick another priority, or import the existing "
         "{noun}: terraform import <resource address> {server},<{noun} number> (tofu import in OpenTofu).\n\n"},
        {"invalid_rule_number", "The {noun} number is outside the allowed band",
         "Priority must be between 2000 and 999000.\n\n"},
        {"router_rule_not_editable", "The {noun} cannot be changed through the API",
         "It carries conditions outside this API's model (see `extra`): it was created inside the router by hand. "
         "Change it there, or delete it and describe it anew here.\n\n"},
        {"router_rule_limit_reached", "No free {noun} numbers left on the router", ""},
    };
    if (failureByKnownCode(diags, err, kObjectTexts,
                           {{"noun", std::string(kind_.noun)},
                            {"server", std::to_string(server)},
                            {"rejectedNote", std::string(kind_.rejectedNote)},
                            {"takenNote", std::string(kind_.takenNote)}})) {
      return;
    }
    failureByCode(diags, err, kind_.ownFailures, fallback);
  }

  // After router_unreachable the change may have landed: read the object
  // back after a short pause (which a stop request does not cut short, so
  // the state reflects what the router holds) and keep what it reports. A
  // failed read-back leaves the state as it was.
  void readBackAfterFailure(const Call& call, int64_t server, int64_t number, Model& m,
                            framework::UpdateResponse& resp) {
    // Uncancellable, so the pause only ends by running out: nothing to check.
    (void)call.client.waitEnv().clock->Sleep(base::WithoutCancel(call.ctx), std::chrono::seconds(2));
    const auto object = (call.client.*kind_.get)(call.ctx, server, number);
    if (!object.ok()) return;
    m.applyRecord(*object, server);
    resp.state.Set(m, resp.diagnostics);
  }

  const routerObjectKind<Model, Record>& kind_;
};

}  // namespace provider
