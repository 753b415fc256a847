// Unicode text helpers shared by the resources: trimming by the White_Space
// property, simple case mapping and folding, character counts and Go-style
// %q quoting. The platform trims and compares texts this way, so state and
// plan comparisons must agree with it character for character.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "base/json/utf8.h"
#include "tfplugin/framework/values.h"

namespace provider {

// Decodes one code point at `pos` and advances it. An invalid or truncated
// sequence yields U+FFFD and consumes one byte (as Go's range over a string).
char32_t DecodeRune(std::string_view s, size_t& pos, bool* invalid = nullptr);
void AppendRune(std::string& out, char32_t r);

// True for the characters with the Unicode White_Space property.
using json::utf8::IsWhiteSpace;

// Removes White_Space characters from both ends.
std::string_view TrimSpace(std::string_view s);

// Lower-cases character by character (simple case mapping), as labels are
// compared on the platform. Invalid bytes become U+FFFD.
std::string ToLowerSimple(std::string_view s);

// Equality under simple case folding (catalogue names).
bool EqualFoldSimple(std::string_view a, std::string_view b);

// The number of characters (invalid bytes count one each).
size_t RuneCount(std::string_view s);

// Go's %q quoting, shared with the framework's messages.
using framework::GoQuote;

}  // namespace provider
