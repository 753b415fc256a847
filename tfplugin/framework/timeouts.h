// The `timeouts` block (or attribute): Go-style durations for create, read,
// update and delete, checked at validation and read with the caller's
// defaults when an operation starts.
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/duration.h"
#include "tfplugin/framework/diagnostics.h"
#include "tfplugin/framework/schema.h"

namespace framework::timeouts {

struct Opts {
  bool create = false;
  bool read = false;
  bool update = false;
  bool remove = false;  // "delete"
};

// A single nested block named by the caller (by convention "timeouts").
NestedBlock Block(Opts opts);
NestedBlock BlockAll();
// The same as a single nested attribute: `timeouts = { create = "60m" }`.
Attribute Attributes(Opts opts);
Attribute AttributesAll();

// The duration validator of each inner attribute.
std::shared_ptr<const Validator> DurationValidator();

// The timeout for an operation: `def` when the block is null, the attribute
// is absent, null or unknown; on a value that does not parse, `def` and the
// error "Timeout Cannot Be Parsed".
base::Duration Create(const Value& timeouts, base::Duration def, Diagnostics& diags);
base::Duration Read(const Value& timeouts, base::Duration def, Diagnostics& diags);
base::Duration Update(const Value& timeouts, base::Duration def, Diagnostics& diags);
base::Duration Delete(const Value& timeouts, base::Duration def, Diagnostics& diags);

}  // namespace framework::timeouts
