/*
 * Keeps header fields as an ordered list of name/value pairs and matches names case-insensitively.
 * Lookups scan the whole list in insertion order. Set is Del followed by Add, so the replaced
 * field moves to the end of the list.
 */
#include "internal/klapi/http.h"

#include <strings.h>
#include <algorithm>

namespace klapi {
namespace {
bool SameName(std::string_view a, std::string_view b) {
  // The length check comes first so strncasecmp never reads past the shorter name; the comparison
  // folds ASCII case byte by byte.
  return a.size() == b.size() && strncasecmp(a.data(), b.data(), a.size()) == 0;
}
}  // namespace

void HttpHeaders::Add(std::string name, std::string value) { fields_.emplace_back(std::move(name), std::move(value)); }

void HttpHeaders::Set(std::string name, std::string value) {
  Del(name);
  Add(std::move(name), std::move(value));
}

void HttpHeaders::Del(std::string_view name) {
  fields_.erase(std::remove_if(fields_.begin(), fields_.end(), [&](const auto& f) { return SameName(f.first, name); }),
                fields_.end());
}

std::string HttpHeaders::Get(std::string_view name) const {
  for (const auto& f : fields_) {
    if (SameName(f.first, name)) return f.second;
  }
  return "";
}

bool HttpHeaders::Has(std::string_view name) const {
  return std::any_of(fields_.begin(), fields_.end(), [&](const auto& f) { return SameName(f.first, name); });
}

std::vector<std::string> HttpHeaders::Values(std::string_view name) const {
  std::vector<std::string> out;
  for (const auto& f : fields_) {
    if (SameName(f.first, name)) out.push_back(f.second);
  }
  return out;
}

}  // namespace klapi
