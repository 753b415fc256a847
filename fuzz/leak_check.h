// Checks that an error text carries no bytes of the input it was made from.
// Answers and handshake values carry tokens and passwords; a reader that
// quotes its input would copy them into diagnostics and logs.
//
// The check slides a window over the text: a window that also occurs in the
// input is a leak unless it is part of the fixed wording the reader uses (a
// vocabulary the target passes in). Digits are compared as '0' against the
// vocabulary so that offsets and counts in the wording match.
#pragma once

#include <cstdio>
#include <cstdlib>
#include <string>
#include <string_view>

namespace fuzzcheck {

inline std::string DigitsAsZero(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= '0' && c <= '9') c = '0';
  }
  return out;
}

// Aborts (a finding) when `text` holds a window of `width` bytes that occurs
// in `input` but not in `vocabulary` (which the caller passes through
// DigitsAsZero once).
inline void AssertNoInputIn(std::string_view text, std::string_view input, const std::string& vocabulary,
                            size_t width = 6) {
  if (text.size() < width || input.size() < width) return;
  for (size_t i = 0; i + width <= text.size(); ++i) {
    std::string_view window = text.substr(i, width);
    if (input.find(window) == std::string_view::npos) continue;
    if (vocabulary.find(DigitsAsZero(window)) != std::string::npos) continue;
    std::fprintf(stderr, "error text holds input bytes at %zu: %.*s\n", i, static_cast<int>(text.size()), text.data());
    std::abort();
  }
}

// Aborts with a message: a broken invariant is a finding like a crash.
[[noreturn]] inline void Fail(const char* what) {
  std::fprintf(stderr, "invariant broken: %s\n", what);
  std::abort();
}

}  // namespace fuzzcheck
