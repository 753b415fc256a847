/*
 * Writes each kind of ParamText value as text, using the standard decimal conversion, a fixed true
 * or false, the json date formatters, or the enumeration's own text.
 */
#include "internal/klapi/param_text.h"

namespace klapi {

std::string ParamText(int64_t v) { return std::to_string(v); }
std::string ParamText(bool v) { return v ? "true" : "false"; }
std::string ParamText(const std::string& v) { return v; }
std::string ParamText(const json::DateTime& v) { return json::DateTimeText(v); }
std::string ParamText(const json::Date& v) { return json::DateText(v); }
std::string ParamText(const EnumText& v) { return v.str(); }

}  // namespace klapi
