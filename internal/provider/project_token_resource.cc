/*
 * Defines the Terraform resource for one key of one project, built on ResourceSkeleton, which
 * calls the protected hooks (create, read, update, remove, planDestroy, importID) that this class
 * overrides. The secret appears only in the issue answer, so create is the one place that writes
 * it, and fillProjectToken, used by both create and read, never overwrites it. When an issue fails
 * in a way that may still have issued a key, create compares the project's key listing from before
 * the request with a listing taken after it (tokenIDs, then findNewToken) to name the key to
 * revoke. Import sets only the two IDs plus an adopted mark in private state. The following read
 * fills in the rest, and that mark lets expires_in_days be written in place once.
 */
#include "internal/provider/project_token_resource.h"

#include <vector>

#include "internal/klclient/problem.h"
#include "internal/provider/adopted_mark.h"
#include "internal/provider/helpers.h"
#include "internal/provider/import_ids.h"
#include "internal/provider/patterns.h"
#include "internal/provider/planmod.h"
#include "internal/provider/resource_skeleton.h"
#include "internal/provider/shared_validators.h"
#include "internal/provider/unicode.h"
#include "tfplugin/framework/planmodifiers.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;

namespace {

// User-facing documentation strings, attached to the schema and its attributes through described()
// in Schema.
const char* const kResourceDescription =
    "A key of one project, issued with an account key - for example for a customer, or for a pipeline that must "
    "see one project only. Destroying the resource revokes the key.\n\n"
    "The secret is kept in state (`secret`, sensitive) because the platform shows it once, when the key is issued. "
    "After an import it is empty; a new secret means a new key (`terraform apply -replace`). A key cannot be "
    "changed, only revoked and issued again.\n\n"
    "A key issued this way works only while the account key that issued it works: revoking that account key in "
    "the client area revokes these keys too. A revoked or expired key drops out of state on the next plan, and "
    "apply issues a new one. A project has up to 25 active client keys, with names unique among them. No e-mail "
    "is sent about keys issued through the API.";

const char* const kIDDescription = "ID of the key.";
const char* const kProjectIDDescription =
    "The project the key belongs to (`kalvora_project.<name>.id`). Changing it replaces the key.";
const char* const kNameDescription =
    "Name of the key, unique among the active keys of the project: Latin letters, digits, space, dot, dash and "
    "underscore, up to 60 characters. Changing it replaces the key.";
const char* const kScopeDescription =
    "`read` (the default, as on the platform) or `rw`, read and write. Changing it replaces the key.";
const char* const kExpiresInDaysDescription =
    "Lifetime in days: 30, 90 or 365. Not set - the key does not expire. Counted from the moment the key is "
    "issued; `expires_at` shows the date. Changing it replaces the key. The platform does not return this number, "
    "so after an import it is taken as written.";
const char* const kSecretDescription =
    "The key itself: a fixed four-character product prefix followed by 48 hex characters, usable as the `token` "
    "of a provider configuration of that project. Set when the key is issued; empty after an import.";
const char* const kPrefixDescription = "First characters of the secret, as the client area shows them.";
const char* const kStatusDescription = "`active`. A revoked or expired key leaves state on the next plan.";
const char* const kCreatedAtDescription = "When the key was issued (RFC 3339).";
const char* const kExpiresAtDescription = "When the key expires (RFC 3339); null - never.";

// Treats an absent value and an empty string alike, so a key with no expiry gets a null expires_at
// rather than "".
fw::types::String optionalText(const std::optional<std::string>& v) {
  if (!v || v->empty()) return fw::types::String::Null();
  return fw::types::StringValue(*v);
}

// A read-only string attribute. UseStateForUnknown plans the prior state value, so an in-place
// update does not show these fields as unknown.
fw::Attribute computedText(const char* description) {
  return described(fw::StringAttribute().Computed(), description)
      .PlanModifiers({fw::planmodifier::UseStateForUnknown()});
}

// Hooks for ResourceSkeleton. ModifyPlan and ImportState only forward to the skeleton's modifyPlan
// and importState.
class projectTokenResource final : public ResourceSkeleton<projectTokenModel>,
                                   public fw::ResourceWithImportState,
                                   public fw::ResourceWithModifyPlan {
 public:
  // The keys are read from the project's listing: a plain not_found there is
  // the project itself gone, and its keys with it.
  projectTokenResource()
      : ResourceSkeleton({.typeSuffix = "_project_token",
                          .goneCodes = {"not_found"},
                          .readFailure = "Could not read the keys of the project",
                          .adoptedAfterUpdate = AdoptedAfterUpdate::kClearedOnSuccess}) {}

  void Schema(fw::ResourceSchemaResponse& resp) override {
    auto& s = describedBlock(resp.schema, kResourceDescription);
    s.attributes["id"] = described(fw::Int64Attribute().Computed(), kIDDescription)
                             .PlanModifiers({fw::planmodifier::UseStateForUnknown()});
    // AtLeast(1) matches the import parser, which also rejects zero and negative IDs.
    s.attributes["project_id"] = described(fw::Int64Attribute().Required(), kProjectIDDescription)
                                     .Validators({fw::int64validator::AtLeast(1)})
                                     .PlanModifiers({fw::planmodifier::RequiresReplace()});
    // Replacement is decided on the trimmed name, so a config of " ci " against a stored "ci" is
    // planned as an in-place update rather than a new key.
    s.attributes["name"] =
        described(fw::StringAttribute().Required(), kNameDescription)
            .Validators({fw::stringvalidator::LengthBetween(1, 60),
                         matchesPattern(patterns().projectTokenNamePattern,
                                        "must consist of Latin letters, digits, space, dot, dash and underscore")})
            .PlanModifiers({replaceIfTrimmedDiffersModifier()});
    // Because the default is "read", dropping scope from a config whose key was issued as rw plans
    // a replacement.
    s.attributes["scope"] =
        described(fw::StringAttribute().Optional().Computed().Default(fw::Value::String("read")), kScopeDescription)
            .Validators({fw::stringvalidator::OneOf({"read", "rw"})})
            .PlanModifiers({fw::planmodifier::RequiresReplace()});
    // Not computed, because the platform never returns it. The value stays as configured, and it
    // forces replacement unless the state carries the adopted mark from an import.
    s.attributes["expires_in_days"] = described(fw::Int64Attribute().Optional(), kExpiresInDaysDescription)
                                          .Validators({fw::int64validator::OneOf({30, 90, 365})})
                                          .PlanModifiers({replaceUnlessAdoptedInt64()});
    s.attributes["secret"] = computedText(kSecretDescription).Sensitive();
    s.attributes["prefix"] = computedText(kPrefixDescription);
    s.attributes["status"] = computedText(kStatusDescription);
    s.attributes["created_at"] = computedText(kCreatedAtDescription);
    s.attributes["expires_at"] = computedText(kExpiresAtDescription);
  }

  void ModifyPlan(const base::Context& ctx, const fw::ModifyPlanRequest& req, fw::ModifyPlanResponse& resp) override {
    modifyPlan(ctx, req, resp);
  }

  void ImportState(const base::Context& ctx, const fw::ImportStateRequest& req,
                   fw::ImportStateResponse& resp) override {
    importState(ctx, req, resp);
  }

 protected:
  // Only project_id and id are set here; the next read fills in the other attributes from the
  // listing. The adopted mark is cleared after the next successful update (kClearedOnSuccess in
  // the constructor).
  void importID(const Call&, const fw::ImportStateRequest& req, fw::ImportStateResponse& resp) override {
    const auto id = parseProjectTokenImportID(req.id);
    if (!id) {
      resp.diagnostics.AddError("Invalid ID: project key",
                                "Expected <project ID>,<key ID> - for example 4711,815. Got " + GoQuote(req.id) +
                                    ". The key ids are in GET /v1/projects/{id}/tokens.");
      return;
    }
    resp.state.SetAttribute(fw::Path::Root("project_id"), fw::types::Int64Value(id->project_id), resp.diagnostics);
    resp.state.SetAttribute(fw::Path::Root("id"), fw::types::Int64Value(id->token_id), resp.diagnostics);
    markAdopted(resp.private_state, resp.diagnostics);
  }

  // Uses the prior state only, so the warning can name the key, for example "Key 815 (ci) of
  // project 7".
  void planDestroy(const PlanCall&, const projectTokenModel& prior, fw::ModifyPlanResponse& resp) override {
    resp.diagnostics.AddWarning("The project key will be revoked",
                                "Key " + std::to_string(prior.ID.ValueInt64()) + " (" + prior.Name.ValueString() +
                                    ") of project " + std::to_string(prior.ProjectID.ValueInt64()) +
                                    " stops working at once: every script, pipeline or customer using its secret "
                                    "loses access.");
  }

  void create(const Call& call, projectTokenModel& plan, fw::CreateResponse& resp) override {
    auto& diags = resp.diagnostics;
    const int64_t projectID = plan.ProjectID.ValueInt64();
    std::optional<int64_t> days;
    // A null or unknown expires_in_days is passed as no value, meaning a key that does not expire.
    if (plan.ExpiresInDays.IsKnown()) days = plan.ExpiresInDays.ValueInt64();

    // Snapshot of the key IDs, taken before issuing, so that after an uncertain failure the new
    // key can be told apart. A failed snapshot does not stop the issue; it only skips the later
    // search.
    auto before = tokenIDs(call.ctx, call.client, projectID);
    const std::string& name = plan.Name.ValueString();
    auto token = call.client.ProjectTokenCreate(call.ctx, projectID, name, plan.Scope.ValueString(), days);
    // Success path: fill from the answer, then take the secret, which no other path ever sets.
    if (token.ok()) {
      fillProjectToken(plan, *token);
      plan.Secret = fw::types::StringValue(token->Secret);
      resp.state.Set(plan, diags);
      return;
    }

    const base::Error& err = token.error();
    const std::string project = std::to_string(projectID);
    // Placeholders listed in the template, {project} and {name}, are substituted. {id} and
    // {token_id} are not, so they stay literal. For project 7 and name ci the text reads "Project
    // 7 already has an active key named ci."
    static const FailureText<"project", "name"> kTexts[] = {
        {"token_name_taken", "The key name is already taken",
         "Project {project} already has an active key named {name}. Take another name, or revoke that key first "
         "(client area or DELETE /v1/projects/{id}/tokens/{token_id}).\n\n"},
    };
    // Returns true once the error's code matched an entry and its diagnostic was added.
    if (failureByKnownCode(diags, err, kTexts, {{"project", project}, {"name", name}})) return;
    // Refusals that come before any key is issued: nothing to look for.
    static constexpr ApiCodes kRefused{"project_busy", "quota_exceeded"};
    // Failures that mean no key was issued, so no listing is searched.
    if (klclient::HandlerCertainlyNotRun(err) || kRefused.has(err)) {
      diags.AddError("Could not issue the project key", err.Message());
      return;
    }
    const std::string unknown = "The outcome is unknown: the key may have been issued, and its secret is lost.\n\n";
    std::string opening = unknown;
    // Example: the snapshot holds {1}, and the later listing shows 1 revoked, 2 revoked and 816 "
    // ci " active. Key 2 is new but not active, so key 816 is reported together with its DELETE
    // path.
    if (before.ok()) {
      if (auto found = findNewToken(call.ctx, call.client, projectID, name, *before)) {
        const std::string key = std::to_string(found->ID);
        opening = "The key was issued, but its secret was lost with the answer: key " + key + " (" + found->Name +
                  ") of project " + project +
                  " is active and NOT in Terraform state. Revoke it (client area, or "
                  "DELETE /v1/projects/" +
                  project + "/tokens/" + key + ") and run apply again.\n\n";
      }
    }
    // No state is set on any failure path, so Terraform records nothing for this resource.
    diags.AddError("The project key was not issued cleanly", opening + err.Message());
  }

  base::Error read(const Call& call, projectTokenModel& state, fw::ReadResponse& resp) override {
    // The platform is read as a whole listing and scanned for this key's ID. A listing error goes
    // back to the skeleton, which treats not_found as the resource being gone and reports anything
    // else as readFailure.
    auto tokens = call.client.ProjectTokenList(call.ctx, state.ProjectID.ValueInt64());
    if (!tokens.ok()) return tokens.error();
    const klclient::ProjectToken* found = nullptr;
    for (const auto& t : *tokens) {
      if (t.ID == state.ID.ValueInt64()) {
        found = &t;
        break;
      }
    }
    // A revoked or expired key is gone for Terraform: the next apply issues
    // a new one.
    if (found == nullptr || found->Status != "active") {
      resp.state.RemoveResource();
      return {};
    }
    fillProjectToken(state, *found);
    // fillProjectToken leaves scope alone when the listing has none, so a scope that is still null
    // here, as after an import, takes the listed text as it stands.
    if (!state.Scope.IsKnown()) state.Scope = fw::types::StringValue(found->Scope);
    return {};
  }

  // Reached only for changes that replace nothing: another spelling around
  // the name, expires_in_days removed, or a value first written after an
  // import. Nothing is sent; only what Terraform records changes.
  void update(const Call&, projectTokenModel& plan, const projectTokenModel& prior, fw::UpdateResponse& resp) override {
    auto& diags = resp.diagnostics;
    // Starting from prior keeps id, secret, prefix, status and the dates. Only the four configured
    // fields are taken from the plan.
    projectTokenModel next = prior;
    next.ProjectID = plan.ProjectID;
    next.Name = plan.Name;
    next.Scope = plan.Scope;
    next.ExpiresInDays = plan.ExpiresInDays;
    resp.state.Set(next, diags);
  }

  void remove(const Call& call, const projectTokenModel& state, fw::DeleteResponse& resp) override {
    const base::Error err =
        call.client.ProjectTokenRevoke(call.ctx, state.ProjectID.ValueInt64(), state.ID.ValueInt64());
    // A key or project that is already gone counts as revoked, so state is dropped without an
    // error.
    if (err.ok() || klclient::Gone(err, "token_not_found") || isGone(err)) return;
    resp.diagnostics.AddError("Could not revoke the project key", err.Message());
  }
};

}  // namespace

void fillProjectToken(projectTokenModel& m, const klclient::ProjectToken& t) {
  m.ID = fw::types::Int64Value(t.ID);
  // keepIfSameTrimmed keeps the configured spelling when it matches the listed name once trimmed,
  // so whitespace alone causes no diff.
  m.Name = keepIfSameTrimmed(m.Name, t.Name);
  if (!t.Scope.empty()) m.Scope = fw::types::StringValue(t.Scope);
  m.Prefix = fw::types::StringValue(t.Prefix);
  m.Status = fw::types::StringValue(t.Status);
  m.CreatedAt = optionalText(t.CreatedAt);
  m.ExpiresAt = optionalText(t.ExpiresAt);
  // During create the planned secret is unknown. It becomes null here so state never holds
  // unknown, and create then sets the real value.
  if (m.Secret.IsUnknown()) m.Secret = fw::types::String::Null();
}

std::optional<ProjectTokenImportID> parseProjectTokenImportID(const std::string& id) {
  std::vector<std::string_view> parts;
  std::string_view rest = id;
  // Splits on every comma, so "4711,815,1" yields three parts and "4711," yields "4711" and "".
  // Either is rejected, by the count or by the strict parse of the empty part.
  for (;;) {
    const auto comma = rest.find(',');
    parts.push_back(rest.substr(0, comma));
    if (comma == std::string_view::npos) break;
    rest.remove_prefix(comma + 1);
  }
  if (parts.size() != 2) return std::nullopt;
  const auto project = ParseInt64Strict(TrimSpace(parts[0]));
  const auto token = ParseInt64Strict(TrimSpace(parts[1]));
  if (!project || !token || *project <= 0 || *token <= 0) return std::nullopt;
  return ProjectTokenImportID{*project, *token};
}

// Collects the IDs of every key whatever its status, so revoked keys are in the snapshot too.
base::Result<std::set<int64_t>> tokenIDs(const base::Context& ctx, klclient::Client& client, int64_t projectID) {
  auto list = client.ProjectTokenList(ctx, projectID);
  if (!list.ok()) return list.error();
  std::set<int64_t> ids;
  for (const auto& t : *list) ids.insert(t.ID);
  return ids;
}

std::optional<klclient::ProjectToken> findNewToken(const base::Context& ctx, klclient::Client& client,
                                                   int64_t projectID, const std::string& name,
                                                   const std::set<int64_t>& before) {
  auto list = client.ProjectTokenList(ctx, projectID);
  if (!list.ok()) return std::nullopt;
  for (auto& t : *list) {
    // Returns the first match in listing order, moved out of the local list.
    if (!before.contains(t.ID) && t.Status == "active" && sameTrimmedText(t.Name, name)) return std::move(t);
  }
  return std::nullopt;
}

std::unique_ptr<fw::Resource> NewProjectTokenResource() { return std::make_unique<projectTokenResource>(); }

}  // namespace provider
