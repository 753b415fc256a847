// kalvora_disk: one data disk of one server. The platform picks the slot
// name and the add request does not return it, so a create compares the
// server's slots before and after the add.
#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "base/context.h"
#include "internal/klapi/records.h"
#include "tfplugin/framework/privatestate.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/timeouts.h"
#include "tfplugin/framework/types.h"

namespace provider {

struct diskModel {
  framework::types::String ID;
  framework::types::Int64 ServerID;
  framework::types::Int64 SizeGB;
  framework::types::Bool IsSystem;
  framework::timeouts::Field<{
      .create = std::chrono::minutes(30), .update = std::chrono::minutes(30), .remove = std::chrono::minutes(20)}>
      Timeouts;

  template <class B>
  void Bind(B& b) {
    b("id", ID);
    b("server_id", ServerID);
    b("size_gb", SizeGB);
    b("is_system", IsSystem);
    b("timeouts", Timeouts);
  }
};

// The private-state key holding the size last applied by this resource or
// confirmed by two reads in a row, as a JSON number.
inline constexpr std::string_view kAppliedSizeKey = "applied_size_gb";

std::unique_ptr<framework::Resource> NewDiskResource();

// Whether the planned change recreates the disk (another server, or one that
// is known only during apply); a server_id first appearing after an import
// does not count.
bool diskReplaced(const framework::PrivateState* priv, const diskModel& plan, const diskModel& prior);
// The warning detail of a recreated disk.
std::string diskReplacedDetail(const diskModel& plan, const diskModel& prior);
// The applied size from private state; nullopt when the key is missing,
// empty or not a base-10 64-bit integer.
std::optional<int64_t> appliedSize(const framework::PrivateState& priv);
// The value to store under applied_size_gb: the decimal text of a known
// size, empty (the key removed) otherwise.
std::string appliedSizeValue(const diskModel& m);
// Fills the model from the platform's record; the server id is the caller's.
void applyDisk(diskModel& m, const klapi::Disk& d, int64_t serverID);

}  // namespace provider
