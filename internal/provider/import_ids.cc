#include "internal/provider/import_ids.h"

#include <limits>

#include "internal/provider/unicode.h"

namespace provider {

namespace {

// The blanks of a formatted scan: the White_Space characters, of which the
// line feed is handled apart (it ends a scan instead of being skipped).
bool IsScanSpace(char32_t r) { return r != '\n' && IsWhiteSpace(r); }

// Skips blanks; false when a line break comes first. "\r\n" counts as a line
// break, a lone "\r" as a blank.
bool SkipBlanks(std::string_view s, size_t& pos) {
  while (pos < s.size()) {
    size_t next = pos;
    const char32_t r = DecodeRune(s, next);
    if (r == '\r' && next < s.size() && s[next] == '\n') {
      pos = next;
      continue;
    }
    if (r == '\n') return false;
    if (!IsScanSpace(r)) return true;
    pos = next;
  }
  return true;
}

}  // namespace

std::optional<int64_t> ParseInt64Strict(std::string_view text) {
  size_t i = 0;
  bool negative = false;
  if (i < text.size() && (text[i] == '+' || text[i] == '-')) {
    negative = text[i] == '-';
    i++;
  }
  if (i == text.size()) return std::nullopt;
  // Accumulate as a negative number so that the minimum value fits too.
  int64_t v = 0;
  constexpr int64_t kMin = std::numeric_limits<int64_t>::min();
  for (; i < text.size(); i++) {
    const char c = text[i];
    if (c < '0' || c > '9') return std::nullopt;
    const int d = c - '0';
    if (v < kMin / 10 || (v == kMin / 10 && -d < kMin % 10)) return std::nullopt;
    v = v * 10 - d;
  }
  if (!negative) {
    if (v == kMin) return std::nullopt;
    v = -v;
  }
  return v;
}

std::optional<ServerScopedID> ScanServerScopedID(std::string_view text) {
  size_t pos = 0;
  if (!SkipBlanks(text, pos) || pos == text.size()) return std::nullopt;
  const size_t num_start = pos;
  if (text[pos] == '+' || text[pos] == '-') pos++;
  const size_t digits_start = pos;
  while (pos < text.size() && text[pos] >= '0' && text[pos] <= '9') pos++;
  if (pos == digits_start) return std::nullopt;
  const auto id = ParseInt64Strict(text.substr(num_start, pos - num_start));
  if (!id) return std::nullopt;
  if (pos == text.size() || text[pos] != ',') return std::nullopt;
  pos++;
  if (!SkipBlanks(text, pos) || pos == text.size()) return std::nullopt;
  ServerScopedID out;
  out.server_id = *id;
  while (pos < text.size()) {
    size_t next = pos;
    const char32_t r = DecodeRune(text, next);
    if (IsWhiteSpace(r)) break;
    // The word is collected character by character, so an invalid byte
    // becomes U+FFFD, as the platform's own scan of the ID would read it.
    AppendRune(out.slot, r);
    pos = next;
  }
  return out;
}

}  // namespace provider
