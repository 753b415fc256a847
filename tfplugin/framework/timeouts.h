// The `timeouts` block: Go-style durations for create, read,
// update and delete, checked at validation and read with the caller's
// defaults when an operation starts.
//
// A resource states its block once, as the type of its model's member:
//   timeouts::Field<{.create = std::chrono::minutes(30), .remove = std::chrono::minutes(20)}> Timeouts;
// The type gives the schema's block (an attribute for each operation with a
// default, Field::Block) and the defaults; the member carries what the
// configuration wrote (bound like any framework::Value).
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"
#include "base/duration.h"
#include "tfplugin/framework/data.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/schema.h"

namespace framework::timeouts {

// The duration validator of each inner attribute.
std::shared_ptr<const Validator> DurationValidator();

enum class Operation { kCreate, kRead, kUpdate, kDelete };

// The default time-out of one operation in whole seconds; 0: the operation
// has none. std::chrono's durations cannot be template arguments, this can.
struct Default {
  int64_t seconds = 0;

  constexpr Default() = default;
  // Implicit: a default is written as a duration. Only at compile time, and
  // only in whole seconds: a default of 500ms would count as 0, an operation
  // without a bound, and 1500ms as 1s. The throw makes such a default fail to
  // compile; it never runs.
  template <class Rep, class Period>
  consteval Default(std::chrono::duration<Rep, Period> d)
      : seconds(std::chrono::duration_cast<std::chrono::seconds>(d).count()) {
    if (d < d.zero() || std::chrono::seconds(seconds) != d) {
      throw "a default time-out is a whole, non-negative number of seconds";
    }
  }
  constexpr bool IsSet() const { return seconds > 0; }
};

// The operations a block bounds and their defaults.
struct Defaults {
  Default create = {};
  Default read = {};
  Default update = {};
  Default remove = {};  // "delete"

  constexpr Default Of(Operation op) const {
    switch (op) {
      case Operation::kCreate: return create;
      case Operation::kRead: return read;
      case Operation::kUpdate: return update;
      case Operation::kDelete: return remove;
    }
    return {};
  }
};

// Field's work, reached through Field only: a block built apart from the
// member that reads it could state other defaults than the member does.
namespace internal {
NestedBlock Block(const Defaults& defaults);
std::optional<base::Duration> Limit(const Value& timeouts, const Defaults& defaults, Operation op, Diagnostics& diags);
}  // namespace internal

// A model member carrying the block, whose type names the defaults: the one
// place a resource states its time-outs.
template <Defaults D>
struct Field {
  static constexpr Defaults kDefaults = D;

  Value value;  // the block as written; null when absent

  // The schema's block: an attribute for each operation that has a default,
  // so that a time-out the user may write always bounds something.
  static NestedBlock Block() { return internal::Block(D); }
  // The time-out of `op`: the block's duration, or the default when the
  // block does not set it; none for an operation without a default. A value
  // that does not parse gives the default and the error "Timeout Cannot Be
  // Parsed".
  std::optional<base::Duration> Limit(Operation op, Diagnostics& diags) const {
    return internal::Limit(value, D, op, diags);
  }
};

// Whether T is a Field: how a user of the block tells a member that carries
// it from a bare value.
template <class T>
inline constexpr bool kIsField = false;
template <Defaults D>
inline constexpr bool kIsField<Field<D>> = true;

// A Field binds like the value it holds (data.h finds these by argument-dependent lookup).
template <Defaults D>
bool ToTyped(const Value& v, Field<D>* out, std::string* err) {
  return framework::ToTyped(v, &out->value, err);
}
template <Defaults D>
Value FromTyped(const Field<D>& f) {
  return f.value;
}

}  // namespace framework::timeouts
