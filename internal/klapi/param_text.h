// The text of a parameter value as it goes into a query string or a header.
// The request builders serialise every parameter through this one overload
// set, so they need no knowledge of the value kinds.
#pragma once

#include <cstdint>
#include <string>

#include "base/json/time.h"
#include "internal/klapi/types.h"

namespace klapi {

std::string ParamText(int64_t v);                // decimal
std::string ParamText(bool v);                   // "true" or "false"
std::string ParamText(const std::string& v);     // as it is
std::string ParamText(const json::DateTime& v);  // RFC 3339 at its own offset
std::string ParamText(const json::Date& v);      // YYYY-MM-DD
std::string ParamText(const EnumText& v);        // the enumeration's text

}  // namespace klapi
