// Go-style duration text: "1h30m", "1m30s", "0s", "1.5s", "300ms".
#pragma once

#include <optional>
#include <string>
#include <string_view>

#include "base/context.h"

namespace base {

// As Go's time.Duration.String().
std::string FormatDuration(Duration d);
// As Go's time.ParseDuration; nullopt on a syntax error or overflow.
std::optional<Duration> ParseDuration(std::string_view text);

}  // namespace base
