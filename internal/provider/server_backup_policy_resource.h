// kalvora_server_backup_policy: the backup schedule of one server. Every
// server has exactly one policy, which can be neither created nor deleted:
// Create and Update write it, Delete only forgets it.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/klapi/records.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/schema.h"
#include "tfplugin/framework/types.h"

namespace provider {

struct backupPolicyModel {
  framework::types::Int64 ServerID;
  framework::types::Bool Enabled;
  framework::Value Days;  // set of strings
  framework::types::Int64 Hour;
  framework::types::Int64 Minute;
  framework::Value Times;  // set of strings
  framework::types::Int64 Keep;

  template <class B>
  void Bind(B& b) {
    b("server_id", ServerID);
    b("enabled", Enabled);
    b("days", Days);
    b("hour", Hour);
    b("minute", Minute);
    b("times", Times);
    b("keep", Keep);
  }
};

// The allowed day names in their sort order.
inline constexpr std::array<std::string_view, 7> backupWeekdays = {"mon", "tue", "wed", "thu", "fri", "sat", "sun"};

std::unique_ptr<framework::Resource> NewBackupPolicyResource();

// The known string elements of a set; nothing for a null or unknown set.
std::vector<std::string> stringSetValues(const framework::Value& set);

// Days in week order (names outside the week last, in text order); times in
// ascending text order, which for HH:MM is the order of the day.
std::vector<std::string> sortedBackupDays(std::vector<std::string> days);
std::vector<std::string> sortedBackupTimes(std::vector<std::string> times);

// Fills the model from the platform's answer for `serverID`.
void applyBackupPolicy(backupPolicyModel& m, const klapi::BackupPolicy& p, int64_t serverID);

// Whether the platform may pick this schedule value itself on apply: it is
// not configured, the plan switches backups on, and there is no prior value.
bool scheduleMayAppear(bool configNull, const framework::Value& plan, const framework::Value& state,
                       const std::string& attr);

// The error diagnostic of a failed policy write, chosen by the API error code.
void diagnoseBackupPolicyFailure(const base::Error& err, framework::Diagnostics& diags);

// The schedule plan modifiers.
std::shared_ptr<const framework::PlanModifier> unknownIfScheduleAppearsSet(std::string attr);
std::shared_ptr<const framework::PlanModifier> unknownIfScheduleAppearsInt64(std::string attr);
std::shared_ptr<const framework::PlanModifier> unknownIfTimesChange();
std::shared_ptr<const framework::PlanModifier> unknownIfFirstTimeChanges();

}  // namespace provider
