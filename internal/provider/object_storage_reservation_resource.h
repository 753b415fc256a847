// kalvora_object_storage_reservation: the storage reservation of the object
// storage project of the provider configuration, which only grows and is
// billed hour by hour. The resource never lowers it, warns whenever an apply
// would order storage and refuses what the platform cannot order.
#pragma once

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "internal/provider/process_locks.h"
#include "tfplugin/framework/privatestate.h"
#include "tfplugin/framework/resource.h"
#include "tfplugin/framework/types.h"

namespace provider {

struct reservationModel {
  framework::types::Int64 ReservedTB;
  framework::types::Int64 ReservedBytes;

  template <class B>
  void Bind(B& b) {
    b("reserved_tb", ReservedTB);
    b("reserved_bytes", ReservedBytes);
  }
};

// Private-state key: the reservation in whole TB this resource last applied
// or imported, as decimal text.
inline constexpr std::string_view kAppliedTBKey = "applied_tb";

// "<TB> TB", or, when the known bytes differ from TB x 2^40,
// "<bytes/2^40> TB (<bytes> bytes; reserved_tb reads it as <TB>)".
std::string tbText(int64_t tb, const framework::types::Int64& bytes);

// The value of applied_tb, or nullopt when it is absent, empty, unreadable
// or no base-10 64-bit integer.
std::optional<int64_t> appliedTB(const framework::PrivateState& priv);

// Counts the applies of the reservation type in this process; tests replace
// it to start every case from a fresh count.
inline int32_t (*countReservationApply)(std::string_view key) = noteProjectSingleton;

std::unique_ptr<framework::Resource> NewReservationResource();

}  // namespace provider
