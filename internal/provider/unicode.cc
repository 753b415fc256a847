/*
 * UTF-8 helpers that decode and re-encode one code point at a time, using the project's UTF-8
 * routines and ICU's per-code-point case functions. DecodeRune is the one decoder, and every other
 * function here walks its input with it, so all of them treat each invalid byte the same way: as
 * one character. AppendRune writes code points back and turns anything UTF-8 cannot hold into
 * U+FFFD.
 */
#include "internal/provider/unicode.h"

#include <unicode/uchar.h>

#include "base/json/utf8.h"

namespace provider {

char32_t DecodeRune(std::string_view s, size_t& pos, bool* invalid) {
  uint32_t r = 0;
  // Validity is checked separately on the same bytes, so a caller can tell a U+FFFD made from bad
  // bytes from one that was really in the input.
  const bool valid = json::utf8::ValidSequenceLength(s.substr(pos)) != 0;
  pos += json::utf8::Decode(s.substr(pos), &r);
  if (invalid != nullptr) *invalid = !valid;
  return r;
}

void AppendRune(std::string& out, char32_t r) {
  // Surrogates and values past U+10FFFF have no UTF-8 form, so U+FFFD is written instead.
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  json::utf8::Append(&out, r);
}

std::string_view TrimSpace(std::string_view s) {
  size_t start = 0;
  while (start < s.size()) {
    size_t next = start;
    bool invalid = false;
    if (!IsWhiteSpace(DecodeRune(s, next, &invalid)) || invalid) break;
    start = next;
  }
  s.remove_prefix(start);
  // Walk forward remembering the end of the last non-space character: UTF-8
  // cannot be decoded backwards safely when it holds invalid bytes.
  size_t end = 0;
  size_t pos = 0;
  while (pos < s.size()) {
    bool invalid = false;
    const char32_t r = DecodeRune(s, pos, &invalid);
    // An invalid byte counts as content. For "\xff " end becomes 1 after the first byte and the
    // space leaves it there, so "\xff" is kept.
    if (invalid || !IsWhiteSpace(r)) end = pos;
  }
  return s.substr(0, end);
}

std::string ToLowerSimple(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t pos = 0; pos < s.size();) {
    AppendRune(out, static_cast<char32_t>(u_tolower(static_cast<UChar32>(DecodeRune(s, pos)))));
  }
  return out;
}

bool EqualFoldSimple(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    const auto ra = static_cast<UChar32>(DecodeRune(a, i));
    const auto rb = static_cast<UChar32>(DecodeRune(b, j));
    if (ra == rb) continue;
    if (u_foldCase(ra, U_FOLD_CASE_DEFAULT) != u_foldCase(rb, U_FOLD_CASE_DEFAULT)) return false;
  }
  return i == a.size() && j == b.size();
}

size_t RuneCount(std::string_view s) {
  size_t n = 0;
  for (size_t pos = 0; pos < s.size(); n++) DecodeRune(s, pos);
  return n;
}

}  // namespace provider
