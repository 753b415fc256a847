// Go-style duration text: "1h30m", "1m30s", "0s", "1.5s", "300ms".
#pragma once

#include <string>
#include <string_view>

#include "base/context.h"
#include "base/result.h"

namespace base {

// As Go's time.Duration.String().
std::string FormatDuration(Duration d);
// As Go's time.ParseDuration, with its error texts ("time: invalid duration
// \"x\"", "time: missing unit in duration ...", "time: unknown unit ...").
Result<Duration> ParseDuration(std::string_view text);

}  // namespace base
