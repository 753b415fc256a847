/*
 * Applies a Terraform update to an existing server. updateServer runs the steps in a fixed order:
 * a state-only shortcut, one read of the server when a stop or size change is planned, the
 * disk-shrink check, a planned stop, rename, size, tags, a re-read, the power step, and finally
 * writing state from the record. Each step stops the update at its first error. changePlan handles
 * the platform's refusal to change the plan of a running server: it stops the server, retries the
 * change, and starts the server again. When the change fails after that stop, restoreAfterFailure
 * starts the server again under a deadline of its own.
 */
#include "internal/provider/server_update.h"

#include <functional>

#include "base/cleanup.h"
#include "internal/klclient/problem.h"
#include "internal/provider/helpers.h"
#include "internal/provider/operation_diags.h"
#include "internal/provider/server_steps.h"
#include "internal/provider/unicode.h"

namespace provider {

namespace fw = framework;

namespace {

// A planned scalar changes when it is known and differs from state (a null
// state value differs from any known one).
template <class T>
bool changes(const T& planned, const T& state) {
  // An unknown planned value never counts as a change.
  return planned.IsKnown() && !(planned == state);
}

// Gives the two plan codes their own summary and advice; any other code gets the general summary
// passed to failureByCode.
void addPlanError(const base::Error& err, fw::Diagnostics& diags) {
  static const FailureText<> kTexts[] = {
      {"plan_not_found", "There is no such plan for this server",
       "The plan is not sold on the server's location, or it is switched off. The plans of the type are listed by "
       "the kalvora_server_type_pricing data source.\n\n"},
      {"plan_downgrade_not_allowed", "A plan can only be changed to a larger one",
       "The platform cannot move a server to a smaller plan. Put the previous one back, or recreate the server "
       "explicitly: terraform apply -replace=<resource address>.\n\n"},
  };
  failureByCode(diags, err, kTexts, "Could not change the plan");
}

}  // namespace

// Removal compares case-insensitively but addition compares exactly. For example, wanted {"Web"}
// and current {"web"} remove nothing, since the lower-cased "web" matches, but still add "Web",
// since no current label equals it byte for byte.
tagChanges tagDelta(const std::vector<std::string>& wanted, const std::vector<std::string>& current) {
  tagChanges out;
  std::vector<std::string> wantedLower;
  wantedLower.reserve(wanted.size());
  for (const auto& w : wanted) wantedLower.push_back(ToLowerSimple(w));
  for (const auto& c : current) {
    const std::string lower = ToLowerSimple(c);
    bool kept = false;
    // The loop runs on without break; kept only turns true once some wanted label matches.
    for (const auto& w : wantedLower) kept = kept || w == lower;
    if (!kept) out.remove.push_back(c);
  }
  for (const auto& w : wanted) {
    bool present = false;
    for (const auto& c : current) present = present || c == w;
    if (!present) out.add.push_back(w);
  }
  return out;
}

// Returns true, adding no error, whenever a shrink cannot be shown. This covers an unknown planned
// size, a record with no disk or 0 GB, and a planned size equal to or above the current one. For
// example, 80 GB now and 40 GB planned fails with an error.
bool checkDiskShrink(const serverModel& plan, const klapi::Server& rec, fw::Diagnostics& diags) {
  if (!plan.DiskGB.IsKnown()) return true;
  const int64_t current = rec.DiskGb.value_or(0);
  if (current == 0) return true;
  if (plan.DiskGB.ValueInt64() >= current) return true;
  diags.AddError("The system disk can only grow",
                 "Currently " + std::to_string(current) + " GB, the configuration asks for " +
                     std::to_string(plan.DiskGB.ValueInt64()) +
                     " GB. The platform cannot shrink a disk.\nPut the previous value back, or recreate the server "
                     "explicitly: terraform apply -replace=<resource address>.");
  return false;
}

// Only errors are joined, as "summary: detail" separated by "; ", and warnings are skipped; with
// no errors the text is "no reason given", so the warning it feeds is never left without a reason.
std::string diagText(const fw::Diagnostics& diags) {
  std::string out;
  for (const auto& d : diags) {
    if (d.severity != fw::Severity::kError) continue;
    if (!out.empty()) out += "; ";
    out += d.summary + ": " + d.detail;
  }
  return out.empty() ? "no reason given" : out;
}

// An unknown or unchanged name sends no request, so kUnchanged means no call was made.
RenameOutcome updateName(const base::Context& ctx, klclient::Client& client, int64_t id, const serverModel& plan,
                         const serverModel& state, fw::Diagnostics& diags) {
  if (plan.Name.IsUnknown() || plan.Name == state.Name) return RenameOutcome::kUnchanged;
  if (auto env = client.ServerRename(ctx, id, plan.Name.ValueString()); !env.ok()) {
    diags.AddError("Could not rename the server", env.error().Message());
    return RenameOutcome::kFailed;
  }
  return RenameOutcome::kRenamed;
}

// WithoutCancel detaches from a cancelled Terraform context, and the timeout bounds the attempt.
// Errors from power-on are kept in their own diagnostics and folded into the warning text, so this
// restore adds only warnings.
void restoreAfterFailure(const base::Context& ctx, klclient::Client& client, int64_t id, fw::Diagnostics& diags) {
  // The server was stopped by this provider: it is started again even after
  // Terraform's stop request, within a deadline of its own.
  auto [rctx, cancel] = base::WithTimeout(base::WithoutCancel(ctx), kRestoreTimeout);
  base::Cleanup cancelLater(cancel);
  fw::Diagnostics own;
  if (powerStep(rctx, client, id, "power-on", true, own) == PowerOutcome::kDone) {
    diags.AddWarning("The server has been started back up",
                     "The change failed, but the provider brought the server it had stopped back into operation.");
    return;
  }
  diags.AddWarning("The server was left POWERED OFF",
                   "The provider stopped server " + std::to_string(id) +
                       " for a change and could not start it back up: " + diagText(own) +
                       "\nStart it in the client area or run terraform apply again - otherwise the server stays down "
                       "while its disk and address keep being billed.");
}

// The server is read first because the stop-and-retry path applies only if it was powered on when
// the change began.
bool changePlan(const base::Context& ctx, klclient::Client& client, int64_t id, const serverModel& plan,
                fw::Diagnostics& diags) {
  auto rec = client.ServerGet(ctx, id);
  if (!rec.ok()) {
    diags.AddError("Could not read the server before changing the plan", rec.error().Message());
    return false;
  }
  const int64_t planID = plan.PlanID.ValueInt64();
  auto env = client.ServerSetPlan(ctx, id, planID);
  bool stoppedHere = false;
  // Only this code on a running server triggers the stop; any other failure goes straight to
  // addPlanError below.
  if (!env.ok() && klclient::ErrorCode(env.error()) == "server_not_stopped" && rec->Power) {
    diags.AddWarning("The server has been stopped to change the plan",
                     "The platform changes the plan only on a stopped server. It will be started back up right after "
                     "the change.");
    const PowerOutcome off = powerStep(ctx, client, id, "power-off", false, diags);
    if (off != PowerOutcome::kDone) {
      // Only an unfinished power-off triggers a restore; any other outcome that is not kDone
      // returns without one.
      if (off == PowerOutcome::kUnfinished) restoreAfterFailure(ctx, client, id, diags);
      return false;
    }
    // From here on, every failure path restarts the server, because this call stopped it.
    stoppedHere = true;
    env = client.ServerSetPlan(ctx, id, planID);
  }
  if (!env.ok()) {
    addPlanError(env.error(), diags);
    if (stoppedHere) restoreAfterFailure(ctx, client, id, diags);
    return false;
  }
  // settle waits for the platform task the plan change started; a failed wait also restarts a
  // server stopped here.
  if (!settle(ctx, client, env->Task, id, diags)) {
    if (stoppedHere) restoreAfterFailure(ctx, client, id, diags);
    return false;
  }
  // A server that was stopped beforehand, or never needed stopping, is left in its power state.
  if (!stoppedHere) return true;
  if (powerStep(ctx, client, id, "power-on", true, diags) != PowerOutcome::kDone) return false;
  // A failed read after the restart fails the step, even though the plan change itself went
  // through.
  if (auto after = client.ServerGet(ctx, id); !after.ok()) {
    diags.AddError("Could not re-read the server after the plan change", after.error().Message());
    return false;
  }
  return true;
}

// A plan change takes priority over resize and disk changes because it sets cores, memory and disk
// at once. The record passed in is reused when there is one, and the server is read only when
// there is not.
bool updateSize(const base::Context& ctx, klclient::Client& client, int64_t id, const serverModel& plan,
                const serverModel& state, const klapi::Server* before, fw::Diagnostics& diags) {
  // A plan change sets cores, memory and disk together: nothing else here.
  if (changes(plan.PlanID, state.PlanID)) return changePlan(ctx, client, id, plan, diags);
  const bool resize = wantResizeChange(plan, state);
  const bool disk = changes(plan.DiskGB, state.DiskGB);
  if (!resize && !disk) return true;
  klapi::Server read;
  if (before == nullptr) {
    auto rec = client.ServerGet(ctx, id);
    if (!rec.ok()) {
      diags.AddError("Could not read the server before changing its size", rec.error().Message());
      return false;
    }
    read = std::move(*rec);
    before = &read;
  }
  // The record, not the old state, decides whether a call is needed, so values the server already
  // has are not sent again.
  if (resize && (before->Cores.value_or(0) != plan.Cores.ValueInt64() ||
                 before->MemoryMb.value_or(0) != plan.MemoryMB.ValueInt64())) {
    auto env = client.ServerResize(ctx, id, plan.Cores.ValueInt64(), plan.MemoryMB.ValueInt64());
    if (!env.ok()) {
      diags.AddError("Could not change the cores and memory", env.error().Message());
      return false;
    }
    if (!settle(ctx, client, env->Task, id, diags)) return false;
  }
  // The disk is grown after any resize has settled, and only when the record's size differs from
  // the plan.
  if (disk && before->DiskGb.value_or(0) != plan.DiskGB.ValueInt64()) {
    auto env = client.ServerExtendDisk(ctx, id, plan.DiskGB.ValueInt64());
    if (!env.ok()) {
      diags.AddError("Could not grow the system disk", env.error().Message());
      return false;
    }
    // settle returns an optional; having a value means the task finished.
    return settle(ctx, client, env->Task, id, diags).has_value();
  }
  return true;
}

bool updateTags(const base::Context& ctx, klclient::Client& client, int64_t id, const serverModel& plan,
                const serverModel& state, fw::Diagnostics& diags) {
  // An unknown or unchanged tag set sends no request.
  if (!plan.Tags.IsKnown() || plan.Tags.Equals(state.Tags)) return true;
  auto wanted = setToStrings(plan.Tags);
  if (!wanted.ok()) {
    diags.AddError("Could not parse the list of labels", wanted.error().Message());
    return false;
  }
  auto current = setToStrings(state.Tags);
  if (!current.ok()) {
    diags.AddError("Could not parse the list of labels", current.error().Message());
    return false;
  }
  const tagChanges delta = tagDelta(*wanted, *current);
  // Removals run before additions and stop at the first failure; labels already changed stay
  // changed on the platform.
  for (const auto& label : delta.remove) {
    if (const base::Error err = client.ServerTagRemove(ctx, id, label); !err.ok()) {
      diags.AddError("Could not remove the label " + GoQuote(label), err.Message());
      return false;
    }
  }
  for (const auto& label : delta.add) {
    if (const base::Error err = client.ServerTagAdd(ctx, id, label); !err.ok()) {
      diags.AddError("Could not add the label " + GoQuote(label), err.Message());
      return false;
    }
  }
  return true;
}

void updateServer(const base::Context& opCtx, klclient::Client& client, serverModel& plan, const serverModel& state,
                  const serverModel& config, fw::UpdateResponse& resp) {
  fw::Diagnostics& diags = resp.diagnostics;
  // When nothing held by the platform changes, the ID and observed values are copied from state
  // and no request is made.
  if (stateOnlyPass(config, plan, state)) {
    // Nothing the platform holds changes (a new time-out, for example).
    plan.ID = state.ID;
    keepObservedFrom(plan, state);
    resp.state.Set(plan, diags);
    return;
  }

  plan.ID = state.ID;
  const int64_t id = state.ID.ValueInt64();
  // A copy of the plan is kept because applyServer overwrites plan from the record, and
  // overlayPlanned lays this copy back over the result.
  const serverModel planned = plan;
  const bool plannedStop = plan.Started.IsKnown() && !plan.Started.ValueBool();

  std::optional<klapi::Server> before;
  // One read serves the stop and the size steps, and the disk-shrink check runs before any change
  // is sent.
  if (plannedStop || changes(plan.PlanID, state.PlanID) || wantResizeChange(plan, state) ||
      changes(plan.DiskGB, state.DiskGB)) {
    auto rec = client.ServerGet(opCtx, id);
    if (!rec.ok()) {
      diags.AddError("Could not read the server before changing it", rec.error().Message());
      return;
    }
    before = std::move(*rec);
    if (!checkDiskShrink(plan, *before, diags)) return;
  }

  // A planned stop comes first, so that every later change meets a stopped
  // server and leaves it stopped.
  if (plannedStop && !applyPower(opCtx, client, id, plan.Started, before ? &*before : nullptr, diags)) return;

  const RenameOutcome renamed = updateName(opCtx, client, id, plan, state, diags);
  if (renamed == RenameOutcome::kFailed) return;
  if (renamed == RenameOutcome::kRenamed) {
    // A successful rename records the new name and the current wall-clock time in private state.
    diags.Append(markRenamed(resp.private_state, plan.Name.ValueString(), client.waitEnv().clock->Wall()));
  }

  if (!updateSize(opCtx, client, id, plan, state, before ? &*before : nullptr, diags)) return;
  if (!updateTags(opCtx, client, id, plan, state, diags)) return;

  // A fresh record is read after the changes, so the power step and the final state see what the
  // platform now holds.
  auto rec = client.ServerGet(opCtx, id);
  if (!rec.ok()) {
    diags.AddError("Could not re-read the server after the change", rec.error().Message());
    return;
  }
  if (!applyPower(opCtx, client, id, plan.Started, &*rec, diags)) return;
  // When the power step changed the power state, the record is read again so state reflects the
  // new power.
  if (plan.Started.IsKnown() && plan.Started.ValueBool() != rec->Power) {
    // A failed re-read keeps the record read before the power step.
    if (auto again = client.ServerGet(opCtx, id); again.ok()) rec = std::move(again);
  }

  plan.applyServer(*rec, true, {.planned = planned.Name});
  // State is not written when any step added an error, so the previous state stays in place.
  if (diags.HasError()) return;
  plan.overlayPlanned(planned);
  resp.state.Set(plan, diags);
}

}  // namespace provider
