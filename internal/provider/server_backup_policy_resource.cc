/*
 * Resource for the single backup policy of a server, built on SettingSkeleton, which drives the
 * calls into the hooks overridden here. Schema pairs each optional schedule attribute with
 * UseStateForUnknown followed by the modifiers that turn it unknown again. The planCreate,
 * planUpdate and planDestroy hooks only add warnings. read maps BackupPolicyGet into the model and
 * confirms a "gone" answer with ServerGet before giving up the state. apply is the only write:
 * under two locks it sends the configured schedule through BackupPolicySet, and applyBackupPolicy
 * copies the answer back into the model that becomes state.
 */
#include "internal/provider/server_backup_policy_resource.h"

#include <algorithm>
#include <optional>

#include "internal/klclient/problem.h"
#include "internal/provider/imports.h"
#include "internal/provider/patterns.h"
#include "internal/provider/process_locks.h"
#include "internal/provider/resource_skeleton.h"
#include "internal/provider/shared_validators.h"
#include "tfplugin/framework/planmodifiers.h"
#include "tfplugin/framework/validators.h"

namespace provider {

namespace fw = framework;

namespace {

// User-facing texts of the schema; the behaviour they describe, such as no create or delete and
// destroy leaving the platform untouched, is what planDestroy warns about and what apply's comment
// restates.
const char* const kResourceDescription =
    "The backup policy of one server; one resource per server. The switch and the schedule are one thing: "
    "`enabled` means both that backups are taken and that they are billed - for having a live schedule, not per "
    "backup.\n\nSwitching off does not lose the settings: the schedule is switched off, not deleted, and the days "
    "and the hour are kept until it is switched on again. Backups already taken are not deleted, and keeping them "
    "is not billed separately.\n\nThere is no create and no delete: every server has exactly one policy. "
    "Destroying the resource does not touch the platform, and backups keep being taken and billed.\n\nAny write "
    "of the policy pins the server to a preference of its own: from then on the project-level default "
    "(`kalvora_project_backup_policy`) no longer touches it, a project-wide switch skips it, and the interface "
    "offers no way back.";

const char* const kServerIDDescription = "The server whose policy this describes. It is also the resource identifier.";
const char* const kEnabledDescription =
    "Whether scheduled backups run. **THIS IS MONEY**: switching it on starts the billing, switching it off stops "
    "it immediately.";
const char* const kDaysDescription =
    "Days of the week of the runs: the names `mon`, `tue`, `wed`, `thu`, `fri`, `sat` and `sun`. A set, so the "
    "order means nothing. Omitted, the platform keeps the current days, and for a server with no schedule picks "
    "them itself.";
const char* const kTimesDescription =
    "Times of day of the runs, as \"HH:MM\" with leading zeros (\"03:00\", not \"3:00\"): 1 to 4 of them, at least "
    "120 minutes apart, the gap from the last time of a day to the first of the next day included. In the "
    "platform's time zone (Europe/Warsaw). A set, read back in ascending order.\n\nEither `times` or `hour` and "
    "`minute` is set, not both. `hour` and `minute` are always the first of the times, so for one time a day "
    "`times = [\"03:00\"]` equals `hour = 3` with `minute = 0`. Removing `times` from the configuration does not "
    "fold the schedule back to one time; on a server with several times, `hour` and `minute` may only repeat the "
    "first one, and any other value is refused (`backup_schedule_multiple_times`).\n\nOmitted, the platform keeps "
    "the current times, and for a new schedule picks a night time itself.";
const char* const kHourDescription =
    "Hour of the run, 0 to 23, in the platform's time zone. Omit it and the current one is kept, and for a new "
    "schedule the platform picks a night hour itself.\n\nWith several `times` this is the hour of the first of them.";
const char* const kMinuteDescription =
    "Minute of the run, 0 to 59. With several `times` this is the minute of the first of them.";
const char* const kKeepDescription =
    "How many backups are kept. Set by the product and read-only: Terraform refuses a configuration that sets it.";

const char* const kTimeMessage = "must be a time of day HH:MM with leading zeros, for example 03:00";

// Absent and empty lists both map to a null set, so a platform answer with no days or times reads
// back as null, not as an empty set.
fw::Value stringSet(const std::optional<std::vector<std::string>>& items) {
  if (!items || items->empty()) return fw::Value::Null(fw::Type::Set(fw::Type::String()));
  std::vector<fw::Value> out;
  out.reserve(items->size());
  for (const auto& s : *items) out.push_back(fw::Value::String(s));
  return fw::Value::Set(fw::Type::String(), std::move(out));
}

// Position of a day in backupWeekdays; a name not in it gets backupWeekdays.size(), one past the
// last real day, which sortedBackupDays relies on.
size_t weekdayIndex(const std::string& day) {
  const auto it = std::find(backupWeekdays.begin(), backupWeekdays.end(), day);
  return static_cast<size_t>(it - backupWeekdays.begin());
}

// SettingSkeleton supplies the resource flow around the hooks below; the two extra bases add
// import and plan modification.
class backupPolicyResource final : public SettingSkeleton<backupPolicyModel>,
                                   public fw::ResourceWithImportState,
                                   public fw::ResourceWithModifyPlan {
 public:
  // server_not_found is the code isGone matches in read; readFailure is the skeleton's summary for
  // read errors.
  backupPolicyResource()
      : SettingSkeleton({.typeSuffix = "_server_backup_policy",
                         .goneCodes = {"server_not_found"},
                         .readFailure = "Could not read the backup policy"}) {}

  void Schema(fw::ResourceSchemaResponse& resp) override {
    auto& s = describedBlock(resp.schema, kResourceDescription);
    auto& a = s.attributes;
    // A different server means a different policy, so changing server_id replaces the resource
    // instead of rewriting one policy with another server's settings.
    a["server_id"] = described(fw::Int64Attribute().Required(), kServerIDDescription)
                         .Validators({fw::int64validator::AtLeast(1)})
                         .PlanModifiers({fw::planmodifier::RequiresReplace()});
    a["enabled"] = described(fw::BoolAttribute().Required(), kEnabledDescription);
    std::vector<std::string> days(backupWeekdays.begin(), backupWeekdays.end());
    // Optional and Computed: UseStateForUnknown first carries the prior days into an unknown plan
    // value, then unknownIfScheduleAppearsSet makes it unknown again when backups are on and the
    // prior state has no days; in the other order the prior value would overwrite that unknown.
    a["days"] = described(fw::SetAttribute(fw::Type::String()).Optional().Computed(), kDaysDescription)
                    .Validators({fw::setvalidator::SizeBetween(1, 7),
                                 fw::setvalidator::ValueStringsAre({fw::stringvalidator::OneOf(days)})})
                    .PlanModifiers({fw::planmodifier::UseStateForUnknown(), unknownIfScheduleAppearsSet("days")});
    // times conflicts with hour and minute in the configuration; unknownIfFirstTimeChanges makes
    // the planned times unknown when the configured hour or minute differ from state, because they
    // rewrite the first time.
    a["times"] =
        described(fw::SetAttribute(fw::Type::String()).Optional().Computed(), kTimesDescription)
            .Validators(
                {fw::setvalidator::SizeBetween(1, 4),
                 fw::setvalidator::ValueStringsAre({matchesPattern(patterns().backupTimePattern, kTimeMessage)}),
                 fw::ConflictsWith({fw::Expression::MatchRoot("hour"), fw::Expression::MatchRoot("minute")})})
            .PlanModifiers({fw::planmodifier::UseStateForUnknown(), unknownIfScheduleAppearsSet("times"),
                            unknownIfFirstTimeChanges()});
    // hour and minute take unknownIfTimesChange, the mirror image: when the configured times
    // differ from the prior ones, the first time, and with it these two, may move.
    a["hour"] = described(fw::Int64Attribute().Optional().Computed(), kHourDescription)
                    .Validators({fw::int64validator::Between(0, 23)})
                    .PlanModifiers({fw::planmodifier::UseStateForUnknown(), unknownIfScheduleAppearsInt64("hour"),
                                    unknownIfTimesChange()});
    a["minute"] = described(fw::Int64Attribute().Optional().Computed(), kMinuteDescription)
                      .Validators({fw::int64validator::Between(0, 59)})
                      .PlanModifiers({fw::planmodifier::UseStateForUnknown(), unknownIfScheduleAppearsInt64("minute"),
                                      unknownIfTimesChange()});
    // Computed only, with no modifiers; its value comes from the platform through
    // applyBackupPolicy.
    a["keep"] = described(fw::Int64Attribute().Computed(), kKeepDescription);
  }

  void ModifyPlan(const base::Context& ctx, const fw::ModifyPlanRequest& req, fw::ModifyPlanResponse& resp) override {
    modifyPlan(ctx, req, resp);
  }

  void ImportState(const base::Context& ctx, const fw::ImportStateRequest& req,
                   fw::ImportStateResponse& resp) override {
    importState(ctx, req, resp);
  }

 protected:
  // The import ID is parsed as an integer into server_id, which is all read needs to fetch the
  // policy.
  void importID(const Call&, const fw::ImportStateRequest& req, fw::ImportStateResponse& resp) override {
    importInt64Into(req, resp, "server_id", "server backup policy");
  }

  // Plan warnings only: what the change costs, and that destroy changes
  // nothing.
  void planCreate(const PlanCall&, const backupPolicyModel& plan, fw::ModifyPlanResponse& resp) override {
    auto& diags = resp.diagnostics;
    // An unknown enabled gives no warning, since the direction of the switch cannot be told yet;
    // the server ID may also still be unknown at plan time, hence "this server".
    if (!plan.Enabled.IsKnown()) return;
    const std::string server =
        plan.ServerID.IsKnown() ? "server " + std::to_string(plan.ServerID.ValueInt64()) : "this server";
    if (plan.Enabled.ValueBool()) {
      diags.AddWarning("Backups will be switched on", "If backups are currently off for " + server +
                                                          ", they will be switched on and will start being billed.");
    } else {
      diags.AddWarning("Backups will be switched off",
                       "If backups are currently on for " + server +
                           ", they WILL BE SWITCHED OFF: no new ones will be taken. Those already taken stay, and "
                           "the days and the hour are kept.");
    }
  }

  void planUpdate(const PlanCall&, const backupPolicyModel& plan, const backupPolicyModel& prior,
                  fw::ModifyPlanResponse& resp) override {
    auto& diags = resp.diagnostics;
    // Only a known change of enabled warns: changes to days, times, hour or minute alone add
    // nothing, as the billing follows the switch.
    if (!plan.Enabled.IsKnown() || plan.Enabled == prior.Enabled) return;
    const std::string server = std::to_string(plan.ServerID.ValueInt64());
    if (plan.Enabled.ValueBool()) {
      diags.AddWarning("Backups will start being billed",
                       "Scheduled backups are being switched on for server " + server +
                           ". You are billed for having a live schedule, not for the number of backups taken.");
    } else {
      diags.AddWarning("Backups will stop being taken",
                       "Backups are being switched off for server " + server +
                           ": billing stops, backups already taken stay, and the days and the hour are kept until "
                           "you switch them back on.");
    }
  }

  void planDestroy(const PlanCall&, const backupPolicyModel& prior, fw::ModifyPlanResponse& resp) override {
    auto& diags = resp.diagnostics;
    const std::string server = std::to_string(prior.ServerID.ValueInt64());
    // An unknown prior enabled falls into the "off" branch, together with a known false.
    if (prior.Enabled.IsKnown() && prior.Enabled.ValueBool()) {
      diags.AddWarning(
          "Backups keep being taken and keep being billed",
          "Removing this resource from state changes nothing on the platform: server " + server +
              " always has a policy, and it can be neither created nor deleted.\n\nBackups are currently ON - they "
              "stay that way, and so does the billing, unless the server itself is deleted in this same run: then "
              "its backup schedule is deleted with it, and backups of a deleted server are not billed.\n\nIf you "
              "keep the server but no longer want to pay for backups, switch them off EXPLICITLY before removing the "
              "resource: enabled = false.");
    } else {
      diags.AddWarning("The policy stays on the server as it is",
                       "Removing this resource from state changes nothing on the platform. Backups for server " +
                           server + " are currently off - they stay that way.");
    }
  }

  base::Error read(const Call& call, backupPolicyModel& state, fw::ReadResponse& resp) override {
    const int64_t serverID = state.ServerID.ValueInt64();
    // A successful read overwrites every field from the platform's answer, so drift in the
    // schedule shows up as a plan diff.
    auto policy = call.client.BackupPolicyGet(call.ctx, serverID);
    if (policy.ok()) {
      applyBackupPolicy(state, *policy, serverID);
      return {};
    }
    const base::Error& err = policy.error();
    // Errors that isGone does not match are returned unchanged.
    if (!isGone(err)) return err;
    // The platform answers with this code also when it could not establish
    // why it refused: only a server that is really gone drops the state.
    auto server = call.client.ServerGet(call.ctx, serverID);
    // The original gone error goes back only when ServerGet also reports the server gone; any
    // other outcome ends in one of the errors below.
    if (!server.ok() && isGone(server.error())) return err;
    if (server.ok()) {
      resp.diagnostics.AddError(
          "Could not read the backup policy",
          "The platform answered that the server was not found, but the server itself reads fine. It answers "
          "with the same code when the reason for a refusal could not be established, so the resource has NOT "
          "been removed from state.\n\n" +
              err.Message());
    } else {
      resp.diagnostics.AddError(
          "Could not read the backup policy",
          "The platform answered that the server was not found, and reading the server itself to confirm it "
          "failed as well, so the resource has NOT been removed from state.\n\n" +
              err.Message() + "\n\nReading the server: " + server.error().Message());
    }
    // An empty error with the error diagnostic added: the state model is left as it came in, so
    // the resource stays in state.
    return {};
  }

 private:
  // The one write path of Create and Update (the policy cannot be deleted:
  // Delete only forgets the state). `enabled` comes from the plan; the
  // schedule comes from the configuration and is sent only where it is
  // configured, so that the platform keeps (or picks) the rest.
  void apply(const Call& call, backupPolicyModel& plan, fw::Data& state, fw::PrivateState&,
             fw::Diagnostics& diags) override {
    // The schedule is read from the configuration, not from the plan, because the plan may hold
    // prior values copied by UseStateForUnknown; a field left out of the configuration stays
    // nullopt and is not sent.
    backupPolicyModel config;
    if (!readModel(*call.config, config, diags)) return;
    const int64_t serverID = plan.ServerID.ValueInt64();
    // The backup-write lock first, then the server's; released in reverse.
    // Two locks in this order are more than lockFor gives, and forgetting
    // the state (Delete) takes neither: it does not wait behind writes.
    auto backupLock = lockBackupWrites();
    auto serverLock = lockServer(serverID);

    // Days are sent in weekday order and times ascending; an unknown or null configured value
    // leaves the optional empty, so the platform keeps or picks that part.
    std::optional<std::vector<klapi::ServerBackupPolicySetJSONBodyDays>> days;
    if (config.Days.IsKnown()) {
      days.emplace();
      for (auto& d : sortedBackupDays(stringSetValues(config.Days))) days->emplace_back(std::move(d));
    }
    std::optional<std::vector<std::string>> times;
    if (config.Times.IsKnown()) times = sortedBackupTimes(stringSetValues(config.Times));
    std::optional<int64_t> hour, minute;
    if (config.Hour.IsKnown()) hour = config.Hour.ValueInt64();
    if (config.Minute.IsKnown()) minute = config.Minute.ValueInt64();

    // enabled is the one value taken from the plan, as it is Required and always configured.
    auto policy = call.client.BackupPolicySet(call.ctx, serverID, plan.Enabled.ValueBool(), days, hour, minute, times);
    if (!policy.ok()) {
      diagnoseBackupPolicyFailure(policy.error(), diags);
      return;
    }
    // The platform's answer, not the request, fills the plan before it is stored, so the days,
    // times, hour, minute and keep it chose land in state.
    applyBackupPolicy(plan, *policy, serverID);
    state.Set(plan, diags);
  }
};

}  // namespace

std::unique_ptr<fw::Resource> NewBackupPolicyResource() { return std::make_unique<backupPolicyResource>(); }

// An unknown set gives an empty vector, and unknown or non-string elements are skipped, so a
// partly known set yields only its known strings.
std::vector<std::string> stringSetValues(const fw::Value& set) {
  std::vector<std::string> out;
  if (!set.IsKnown()) return out;
  for (const auto& e : set.Elements()) {
    if (e.IsKnown() && e.type() == fw::Type::String()) out.push_back(e.AsString());
  }
  return out;
}

// Known days sort by their position in backupWeekdays; names outside it share index size(), so
// they compare alphabetically among themselves and come after all known days: {"sun", "zz", "mon",
// "aa"} becomes mon, sun, aa, zz. Equal days compare as neither smaller, and stable_sort keeps
// their input order.
std::vector<std::string> sortedBackupDays(std::vector<std::string> days) {
  std::stable_sort(days.begin(), days.end(), [](const std::string& a, const std::string& b) {
    const size_t ia = weekdayIndex(a), ib = weekdayIndex(b);
    if (ia != ib) return ia < ib;
    return ia == backupWeekdays.size() && a < b;
  });
  return days;
}

// Plain string order: with "HH:MM" and leading zeros it is also chronological, so {"15:00",
// "03:00"} becomes "03:00", "15:00"; "3:00" would sort after "15:00".
std::vector<std::string> sortedBackupTimes(std::vector<std::string> times) {
  std::sort(times.begin(), times.end());
  return times;
}

// Fields the platform leaves out become null: hour and minute directly, and days and times through
// stringSet, which also nulls empty lists.
void applyBackupPolicy(backupPolicyModel& m, const klapi::BackupPolicy& p, int64_t serverID) {
  m.ServerID = fw::types::Int64Value(serverID);
  m.Enabled = fw::types::BoolValue(p.Enabled);
  m.Keep = fw::types::Int64Value(p.Keep);
  m.Hour = p.Hour ? fw::types::Int64Value(*p.Hour) : fw::types::Int64::Null();
  m.Minute = p.Minute ? fw::types::Int64Value(*p.Minute) : fw::types::Int64::Null();
  std::optional<std::vector<std::string>> days;
  if (p.Days) {
    days.emplace();
    for (const auto& d : *p.Days) days->push_back(d.str());
  }
  m.Days = stringSet(days);
  m.Times = stringSet(p.Times);
}

void diagnoseBackupPolicyFailure(const base::Error& err, fw::Diagnostics& diags) {
  // Platform error codes with their summary and detail texts; the detail texts end in a blank
  // line. The last argument of failureByCode is the general summary for this write.
  static const FailureText<> kTable[] = {
      {"backups_disabled", "Backups are switched off for this server",
       "The action requires backups to be switched on.\n\n"},
      {"backup_schedule_exists", "The server already has a backup schedule",
       "A server has exactly one schedule. It looks like this one was created outside this configuration - import "
       "it with terraform import (tofu import in OpenTofu) instead of creating a second one.\n\n"},
      {"backup_times_too_close", "Backup times are too close",
       "The times of a day must be at least 120 minutes apart, the gap from the last time of a day to the first "
       "one of the next day included. Nothing was changed.\n\n"},
      {"server_type_not_supported", "The platform does not manage this for this server",
       "The refusal below names the reason.\n\n"},
      {"backup_policy_apply_failed", "The platform did not finish applying the policy change",
       "The request itself is valid: the platform read the result back and it did not match what was asked for. "
       "Part of the change may have been applied - run terraform apply again, it will settle.\n\n"},
      {"backup_schedule_multiple_times", "The server takes backups at several times a day",
       "hour and minute set only the first of the server's times, and the platform does not fold several times "
       "into one. Describe the schedule with times instead - all of them, for example times = [\"03:00\", "
       "\"15:00\"], or one time to keep a single run a day: times = [\"03:00\"]. Nothing was changed.\n\n"},
  };
  failureByCode(diags, err, kTable, "Could not set the backup policy");
}

}  // namespace provider
