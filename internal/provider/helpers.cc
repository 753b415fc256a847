/*
 * Compares and converts the framework's string values, finds tag labels that clash by letter case,
 * and explains why a megabyte count is not whole gigabytes. Both trimmed comparisons of framework
 * values go through sameTrimmedText, so a change to TrimSpace changes sameTrimmed and
 * keepIfSameTrimmed together.
 */
#include "internal/provider/helpers.h"

#include <limits>
#include <unordered_map>

#include "internal/provider/unicode.h"

namespace provider {

bool sameTrimmed(const framework::types::String& a, const framework::types::String& b) {
  return a.IsKnown() && b.IsKnown() && sameTrimmedText(a.ValueString(), b.ValueString());
}

framework::types::String keepIfSameTrimmed(const framework::types::String& prior, const std::string& platform) {
  // Returning prior keeps the user's own blanks, so "web " against the platform's "web" stays "web
  // ". A null or unknown prior takes the platform's text.
  if (prior.IsKnown() && sameTrimmedText(prior.ValueString(), platform)) return prior;
  return framework::types::StringValue(platform);
}

base::Result<std::vector<std::string>> setToStrings(const framework::Value& set) {
  std::vector<std::string> out;
  if (set.IsNull() || set.IsUnknown()) return out;
  for (const auto& e : set.Elements()) {
    if (!e.IsKnown() || e.type() != framework::Type::String()) {
      return base::Error::New("the set holds an element that is not a known string: " + e.Text());
    }
    out.push_back(e.AsString());
  }
  return out;
}

bool sameTrimmedText(std::string_view a, std::string_view b) { return TrimSpace(a) == TrimSpace(b); }

std::optional<TagSpellings> duplicateTagSpelling(const std::vector<std::string>& labels) {
  std::unordered_map<std::string, const std::string*> first;
  for (const auto& label : labels) {
    // The map points at the caller's strings, which outlive the loop. emplace never overwrites, so
    // the stored spelling is the first one. With {"Web", "db", "web"} the third key collides,
    // giving {"Web", "web"}.
    auto [it, inserted] = first.emplace(ToLowerSimple(label), &label);
    if (!inserted) return TagSpellings{*it->second, label};
  }
  return std::nullopt;
}

std::optional<std::string> wholeGigabytesProblem(int64_t megabytes) {
  if (megabytes % 1024 == 0) return std::nullopt;
  // Truncation toward zero keeps the lower neighbour inside the range; only
  // the upper one can leave it.
  const int64_t lower = megabytes / 1024 * 1024;
  std::string detail = "The value " + std::to_string(megabytes) + " MB is not a multiple of 1024. ";
  // For 9223372036854775807 the lower neighbour is 9223372036854774784, which is above max - 1024,
  // so adding 1024 would overflow and only the lower neighbour is named.
  if (lower > std::numeric_limits<int64_t>::max() - 1024) {
    return detail + "The nearest allowed value is " + std::to_string(lower) + ".";
  }
  return detail + "The nearest allowed values are " + std::to_string(lower) + " and " + std::to_string(lower + 1024) +
         ".";
}

bool hasReservedTagPrefix(std::string_view label) { return ToLowerSimple(label).rfind("qv-", 0) == 0; }

}  // namespace provider
