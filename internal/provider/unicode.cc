#include "internal/provider/unicode.h"

#include <unicode/uchar.h>

namespace provider {

char32_t DecodeRune(std::string_view s, size_t& pos, bool* invalid) {
  auto bad = [&]() -> char32_t {
    pos++;
    if (invalid != nullptr) *invalid = true;
    return 0xFFFD;
  };
  if (invalid != nullptr) *invalid = false;
  const auto b0 = static_cast<unsigned char>(s[pos]);
  if (b0 < 0x80) {
    pos++;
    return b0;
  }
  int len;
  char32_t r;
  char32_t min;
  if (b0 >= 0xC2 && b0 <= 0xDF) {
    len = 2, r = b0 & 0x1F, min = 0x80;
  } else if (b0 >= 0xE0 && b0 <= 0xEF) {
    len = 3, r = b0 & 0x0F, min = 0x800;
  } else if (b0 >= 0xF0 && b0 <= 0xF4) {
    len = 4, r = b0 & 0x07, min = 0x10000;
  } else {
    return bad();
  }
  if (pos + len > s.size()) return bad();
  for (int i = 1; i < len; i++) {
    const auto b = static_cast<unsigned char>(s[pos + i]);
    if ((b & 0xC0) != 0x80) return bad();
    r = (r << 6) | (b & 0x3F);
  }
  if (r < min || r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) return bad();
  pos += len;
  return r;
}

void AppendRune(std::string& out, char32_t r) {
  if (r > 0x10FFFF || (r >= 0xD800 && r <= 0xDFFF)) r = 0xFFFD;
  if (r < 0x80) {
    out.push_back(static_cast<char>(r));
  } else if (r < 0x800) {
    out.push_back(static_cast<char>(0xC0 | (r >> 6)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else if (r < 0x10000) {
    out.push_back(static_cast<char>(0xE0 | (r >> 12)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  } else {
    out.push_back(static_cast<char>(0xF0 | (r >> 18)));
    out.push_back(static_cast<char>(0x80 | ((r >> 12) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | ((r >> 6) & 0x3F)));
    out.push_back(static_cast<char>(0x80 | (r & 0x3F)));
  }
}

bool IsWhiteSpace(char32_t r) {
  // The White_Space property, listed rather than looked up so that the set
  // cannot drift with the Unicode version of the installed library.
  switch (r) {
    case 0x09: case 0x0A: case 0x0B: case 0x0C: case 0x0D: case 0x20:
    case 0x85: case 0xA0: case 0x1680:
    case 0x2028: case 0x2029: case 0x202F: case 0x205F: case 0x3000:
      return true;
    default:
      return r >= 0x2000 && r <= 0x200A;
  }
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

namespace {

// Go's strconv.IsPrint: letters, marks, numbers, punctuation, symbols and the
// ASCII space.
bool IsPrint(char32_t r) {
  if (r == ' ') return true;
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(r));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

void AppendHex(std::string& out, uint32_t v, int digits) {
  static constexpr char kHex[] = "0123456789abcdef";
  for (int i = digits - 1; i >= 0; i--) out.push_back(kHex[(v >> (4 * i)) & 0xF]);
}

}  // namespace

std::string GoQuote(std::string_view s) {
  std::string out = "\"";
  for (size_t pos = 0; pos < s.size();) {
    const size_t start = pos;
    bool invalid = false;
    const char32_t r = DecodeRune(s, pos, &invalid);
    if (invalid) {
      out += "\\x";
      AppendHex(out, static_cast<unsigned char>(s[start]), 2);
      continue;
    }
    if (r == '"' || r == '\\') {
      out.push_back('\\');
      out.push_back(static_cast<char>(r));
      continue;
    }
    if (IsPrint(r)) {
      out.append(s.substr(start, pos - start));
      continue;
    }
    switch (r) {
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (r < ' ' || r == 0x7F) {
      out += "\\x";
      AppendHex(out, r, 2);
    } else if (r < 0x10000) {
      out += "\\u";
      AppendHex(out, r, 4);
    } else {
      out += "\\U";
      AppendHex(out, r, 8);
    }
  }
  out.push_back('"');
  return out;
}

}  // namespace provider
