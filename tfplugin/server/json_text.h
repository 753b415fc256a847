// Just enough JSON writing for the two lines this layer prints itself (log
// lines and the reattach line): quoted strings and numbers. Values and state
// go through base/json.
#pragma once

#include <charconv>
#include <cmath>
#include <cstdio>
#include <string>
#include <string_view>

namespace tfplugin::server {

inline void AppendJsonString(std::string* out, std::string_view s) {
  out->push_back('"');
  for (char c : s) {
    switch (c) {
      case '"': out->append("\\\""); break;
      case '\\': out->append("\\\\"); break;
      case '\n': out->append("\\n"); break;
      case '\r': out->append("\\r"); break;
      case '\t': out->append("\\t"); break;
      default:
        if (static_cast<unsigned char>(c) < 0x20) {
          char buf[8];
          std::snprintf(buf, sizeof(buf), "\\u%04x", static_cast<unsigned>(static_cast<unsigned char>(c)));
          out->append(buf);
        } else {
          out->push_back(c);
        }
    }
  }
  out->push_back('"');
}

inline void AppendJsonInt(std::string* out, int64_t v) { out->append(std::to_string(v)); }

// JSON has no NaN or infinity; those become strings, as a reader would want
// them rather than a broken line.
inline void AppendJsonDouble(std::string* out, double v) {
  if (std::isnan(v)) return AppendJsonString(out, "NaN");
  if (std::isinf(v)) return AppendJsonString(out, v > 0 ? "+Inf" : "-Inf");
  char buf[32];
  auto [ptr, ec] = std::to_chars(buf, buf + sizeof(buf), v);
  out->append(buf, ec == std::errc() ? static_cast<size_t>(ptr - buf) : 0);
}

}  // namespace tfplugin::server
