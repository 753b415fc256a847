// Small conversions of names and labels shared by several resources.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "base/result.h"
#include "tfplugin/framework/types.h"
#include "tfplugin/framework/values.h"

namespace provider {

// True when both values are known and equal after trimming white space.
bool sameTrimmed(const framework::types::String& a, const framework::types::String& b);

// The prior value when it is known and equal to the platform's text after
// trimming both (the user's spelling stays in state); otherwise the
// platform's text.
framework::types::String keepIfSameTrimmed(const framework::types::String& prior, const std::string& platform);

// A set of strings as a list in the set's element order. A null or unknown
// set gives an empty list; an element that is not a known string is an error.
base::Result<std::vector<std::string>> setToStrings(const framework::Value& set);

// Whether two texts are equal after trimming white space at both ends.
bool sameTrimmedText(std::string_view a, std::string_view b);

struct TagSpellings {
  std::string earlier;
  std::string later;
};

// The first label whose lower-cased form (simple case mapping) was seen
// before, with the earlier spelling; exact repeats count too.
std::optional<TagSpellings> duplicateTagSpelling(const std::vector<std::string>& labels);

// The detail of the whole-gigabytes check for a value that is not a multiple
// of 1024, or nullopt when it is one. The neighbours are computed without
// overflow; when the upper one does not fit only the lower one is named.
std::optional<std::string> wholeGigabytesProblem(int64_t megabytes);

// Whether a label begins with the platform's reserved prefix "qv-" in any
// letter case.
bool hasReservedTagPrefix(std::string_view label);

}  // namespace provider
