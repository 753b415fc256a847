/*
 * Keeps the project-wide backup default as a resource that only reads and writes one switch. apply
 * takes the process-wide backup-write lock, refuses any apply of the type after the first one in
 * the process by means of a per-key counter, and then calls writeProjectBackupDefault. That
 * function repeats the write while the platform answers that the default did not reach every
 * server, pausing on the client's clock, and turns the last failure into one error diagnostic. The
 * plan hooks only add warnings about how far a change reaches and about destroy changing nothing;
 * read and import fetch the current value.
 */
#include "internal/provider/project_backup_policy_resource.h"

#include <string>

#include "internal/klclient/problem.h"
#include "internal/provider/imports.h"
#include "internal/provider/process_locks.h"
#include "internal/provider/resource_skeleton.h"

namespace provider {

namespace fw = framework;

namespace {

// Key of the process-wide apply counter; every apply of this type in the process counts under it,
// whatever the provider configuration.
constexpr const char* kSingletonKey = "kalvora_project_backup_policy";

const char* const kResourceDescription =
    "The backup default for the whole project: whether servers of the project get backups by default. It is the "
    "same switch the client area shows when ordering a project and on its resources page.\n\nOne resource per "
    "project. The project is set by the token itself (or by `project_id` with an account key), which is why there "
    "is no identifier field. Two such resources in a configuration would overwrite each other, the result "
    "depending on the order: the provider catches two applied in one run and refuses, while a second resource "
    "added next to an already applied one is not caught that way but shows itself by a plan that offers the same "
    "change on every run.\n\nA new server is created with this default. A server that gets a setting of its own "
    "(the resource `kalvora_server_backup_policy` or the switch in the client area) lives by it from then on, "
    "since the platform cannot put a server back under the shared default. So \"no backups anywhere in the "
    "project\" is described here, not with a block per server.\n\nThere is no create and no delete: destroying "
    "the resource changes nothing on the platform. Import it with the ID `project`.";

const char* const kEnabledDescription =
    "Whether servers in the project get backups by default. **THIS IS MONEY**, and it reaches wider than this "
    "configuration: a write applies not only to future servers but to every server of the project that has no "
    "backup setting of its own, including those outside the configuration - exactly as the switch in the client "
    "area does.";

// Appended to both direction warnings in warnReach, since either direction can reach a server
// before its own policy is written.
const char* const kFirstRunParagraph =
    "ESPECIALLY ON THE FIRST RUN: a server gets a setting of its own only AFTER its policy has been written. If "
    "this same configuration has `kalvora_server_backup_policy` blocks, the order in which they are applied is "
    "undefined - and those servers may be reached by this change before a setting of their own comes into being.";

class projectBackupResource final : public SettingSkeleton<projectBackupModel>,
                                    public fw::ResourceWithImportState,
                                    public fw::ResourceWithModifyPlan {
 public:
  // The default itself is never gone: only the whole project can be.
  projectBackupResource()
      : SettingSkeleton(
            {.typeSuffix = "_project_backup_policy", .readFailure = "Could not read the project backup default"}) {}

  // enabled is the only attribute: there is no identifier field, because the token (or project_id)
  // decides the project.
  void Schema(fw::ResourceSchemaResponse& resp) override {
    auto& s = describedBlock(resp.schema, kResourceDescription);
    s.attributes["enabled"] = described(fw::BoolAttribute().Required(), kEnabledDescription);
  }

  void ModifyPlan(const base::Context& ctx, const fw::ModifyPlanRequest& req, fw::ModifyPlanResponse& resp) override {
    modifyPlan(ctx, req, resp);
  }

  void ImportState(const base::Context& ctx, const fw::ImportStateRequest& req,
                   fw::ImportStateResponse& resp) override {
    importState(ctx, req, resp);
  }

 protected:
  // Accepts only the word checked by importProjectWord (the tests accept `project` exactly and
  // refuse other case or spacing), then reads the live value so that the imported state holds the
  // current switch; a failed read ends with an error before state is set.
  void importID(const Call& call, const fw::ImportStateRequest& req, fw::ImportStateResponse& resp) override {
    if (!importProjectWord(req, resp, "project backup default")) return;
    // The import makes a real read: state must hold the value the platform has now, not a guess.
    auto policy = call.client.ProjectBackupPolicyGet(call.ctx);
    if (!policy.ok()) {
      resp.diagnostics.AddError("Could not read the project backup default", policy.error().Message());
      return;
    }
    // Only enabled is set, which matches the model having no other attribute.
    resp.state.SetAttribute(fw::Path::Root("enabled"), fw::types::BoolValue(policy->Enabled), resp.diagnostics);
  }

  // Plan warnings only: how far a change reaches, and that destroy changes
  // nothing.
  void planCreate(const PlanCall&, const projectBackupModel& plan, fw::ModifyPlanResponse& resp) override {
    // A create always warns when the value is known, because the first write reaches every server
    // without a setting of its own.
    warnReach(plan, resp.diagnostics);
  }

  void planUpdate(const PlanCall&, const projectBackupModel& plan, const projectBackupModel& prior,
                  fw::ModifyPlanResponse& resp) override {
    // No warning when both values are known and equal. An unknown value on either side, or a real
    // change, goes on to warnReach, which itself stays silent when the planned value is unknown.
    if (plan.Enabled.IsKnown() && prior.Enabled.IsKnown() && plan.Enabled == prior.Enabled) return;
    warnReach(plan, resp.diagnostics);
  }

  void planDestroy(const PlanCall&, const projectBackupModel& prior, fw::ModifyPlanResponse& resp) override {
    auto& diags = resp.diagnostics;
    // An unknown prior value is reported as off in the warning text.
    const bool on = prior.Enabled.IsKnown() && prior.Enabled.ValueBool();
    diags.AddWarning("The project default stays as it is",
                     std::string("Removing this resource from state changes nothing on the platform: a project "
                                 "always has a default, and it can be neither created nor deleted.\n\nBackups are "
                                 "currently ") +
                         (on ? "on" : "off") +
                         " by default - that is how it stays, together with the bill for the servers it applies "
                         "to.\n\nIf you want something else, set it EXPLICITLY before you remove the resource.");
  }

  // On failure the client error is returned as it is and state.Enabled is left untouched; the
  // tests show that a failed read keeps the prior state.
  base::Error read(const Call& call, projectBackupModel& state, fw::ReadResponse&) override {
    auto policy = call.client.ProjectBackupPolicyGet(call.ctx);
    if (!policy.ok()) return policy.error();
    state.Enabled = fw::types::BoolValue(policy->Enabled);
    return {};
  }

 private:
  // Picks one of two warnings by the planned direction. Both begin with the reach text and end
  // with kFirstRunParagraph, so only the summary and the middle sentence differ.
  static void warnReach(const projectBackupModel& plan, fw::Diagnostics& diags) {
    // A value known only on apply says nothing yet about the direction.
    if (!plan.Enabled.IsKnown()) return;
    const std::string reach =
        "The change reaches not only future servers but every server you have now that has no backup setting of "
        "its own - including the ones that are not in this configuration.\n\n";
    if (plan.Enabled.ValueBool()) {
      diags.AddWarning(
          "Backups will be switched on for every server in the project except those with their own "
          "setting",
          reach + "Every such server starts being billed for backups.\n\n" + kFirstRunParagraph);
    } else {
      diags.AddWarning(
          "Backups WILL BE SWITCHED OFF for every server in the project except those with their own "
          "setting",
          reach + "Every such server stops having backups taken. Those already taken stay.\n\n" + kFirstRunParagraph);
    }
  }

  // The default cannot be deleted: Delete only forgets the state.
  void apply(const Call& call, projectBackupModel& plan, fw::Data& state, fw::PrivateState&,
             fw::Diagnostics& diags) override {
    // Held over every attempt and pause: no server policy write may slip in
    // between the attempts of a project-wide switch. Forgetting the state
    // (Delete) does not take it and does not wait behind writes.
    auto backupLock = lockBackupWrites();
    // Counted while the backup lock is held, so concurrent applies get distinct numbers. The count
    // is never reset: within one process only the first apply writes, and the second gets 2 and
    // stops here before any request.
    const int32_t count = noteProjectSingleton(kSingletonKey);
    if (count > 1) {
      diags.AddError("More than one project backup default in the configuration",
                     "The `kalvora_project_backup_policy` resource has already been applied " + std::to_string(count) +
                         " times in this run, and a token has exactly one project. So the configuration holds "
                         "several such resources - they will overwrite one value after another, and the result "
                         "will depend on the order.\n\nLeave one.");
      return;
    }
    // Only the answer's value goes into state, not the plan, so state records what the platform
    // kept.
    auto policy = writeProjectBackupDefault(call.ctx, call.client, plan.Enabled.ValueBool(), diags);
    // On failure the diagnostic is already added and state is left unset.
    if (!policy) return;
    plan.Enabled = fw::types::BoolValue(policy->Enabled);
    state.Set(plan, diags);
  }
};

}  // namespace

std::unique_ptr<fw::Resource> NewProjectBackupResource() { return std::make_unique<projectBackupResource>(); }

std::optional<klapi::ProjectBackupPolicy> writeProjectBackupDefault(const base::Context& ctx, klclient::Client& client,
                                                                    bool enabled, fw::Diagnostics& diags) {
  // err keeps the last failure, for the message after the loop.
  base::Error err;
  // With kProjectBackupAttempts = 3: failures on attempts 1 and 2 are each followed by a pause of
  // kProjectBackupRetryDelay, and a failure on attempt 3 breaks out, so there are at most three
  // writes and two pauses.
  for (int attempt = 1;; ++attempt) {
    // Every attempt is a write of its own with a fresh idempotency key: a
    // resend under the old key would only replay the failed answer.
    auto policy = client.ProjectBackupPolicySet(ctx, enabled);
    if (policy.ok()) return std::move(*policy);
    err = policy.error();
    // Any other code stops at once; only the partial-reach answer is repeated, and only until the
    // attempts run out.
    if (klclient::ErrorCode(err) != "backup_policy_apply_failed" || attempt >= kProjectBackupAttempts) break;
    // A Sleep error (the tests show a cancelled context produces one) ends the loop with its own
    // message, naming the attempt that would have come next, e.g. "attempt 2 of 3".
    if (auto serr = client.waitEnv().clock->Sleep(ctx, kProjectBackupRetryDelay); !serr.ok()) {
      diags.AddError("Could not set the project backup default",
                     "The pause before attempt " + std::to_string(attempt + 1) + " of " +
                         std::to_string(kProjectBackupAttempts) + " ended early (" + serr.Message() +
                         "). The project default itself has been written, but some servers may not have been "
                         "switched yet: run terraform apply again.\n\n" +
                         err.Message());
      return std::nullopt;
    }
  }
  // Gives the repeated code its own summary, with {attempts} filled in below; any other code gets
  // the general summary passed to failureByCode, and the tests show the platform's detail still
  // reaches the message.
  static const FailureText<"attempts"> kTexts[] = {
      {"backup_policy_apply_failed", "The default was saved, but it did not reach every server",
       "The project default itself has been written, but some servers could not be switched even in {attempts} "
       "attempts.\n\nIMPORTANT: the next run will NOT show this difference - the project default is already saved, "
       "and the comparison will decide that everything matched. Check the backups of your servers in the client "
       "area: those the change did not reach are still as they were and are still billed the same way.\n\n"},
  };
  // Exactly one error diagnostic is added here for every failure that leaves the loop by break.
  failureByCode(diags, err, kTexts, "Could not set the project backup default",
                {{"attempts", std::to_string(kProjectBackupAttempts)}});
  return std::nullopt;
}

}  // namespace provider
