/*
 * Writes compact JSON, either through free functions that append one value to a string or through
 * Writer, a streaming builder over the same functions. WriteString escapes ASCII byte by byte and
 * checks non-ASCII sequences with utf8::ValidSequenceLength. WriteDouble rearranges the shortest
 * scientific digits from std::to_chars into the ECMAScript number layout. Writer tracks only
 * whether a comma is due and whether a key was just written. Callers must therefore pair each
 * Begin with its End and give each object member a Key before its value, since nothing checks
 * this.
 */
#include "base/json/writer.h"

#include <charconv>
#include <cmath>
#include <cstring>

#include "base/json/node.h"
#include "base/json/utf8.h"

namespace json {

void WriteString(std::string* out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out->push_back('"');
  size_t i = 0;
  while (i < s.size()) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    if (c < 0x80) {
      switch (c) {
        case '"': out->append("\\\""); break;
        case '\\': out->append("\\\\"); break;
        case '\b': out->append("\\b"); break;
        case '\f': out->append("\\f"); break;
        case '\n': out->append("\\n"); break;
        case '\r': out->append("\\r"); break;
        case '\t': out->append("\\t"); break;
        case '<':
        case '>':
        case '&':
          out->append("\\u00");
          out->push_back(kHex[c >> 4]);
          out->push_back(kHex[c & 0xF]);
          break;
        default:
          if (c < 0x20) {
            out->append("\\u00");
            out->push_back(kHex[c >> 4]);
            out->push_back(kHex[c & 0xF]);
          } else {
            out->push_back(static_cast<char>(c));
          }
      }
      ++i;
      continue;
    }
    size_t len = utf8::ValidSequenceLength(s.substr(i));
    if (len == 0) {
      out->append("\\ufffd");
      ++i;
      continue;
    }
    // U+2028 and U+2029 (E2 80 A8 / E2 80 A9) break JavaScript string literals.
    if (len == 3 && c == 0xE2 && static_cast<unsigned char>(s[i + 1]) == 0x80 &&
        (static_cast<unsigned char>(s[i + 2]) & 0xFE) == 0xA8) {
      out->append(static_cast<unsigned char>(s[i + 2]) == 0xA8 ? "\\u2028" : "\\u2029");
    } else {
      out->append(s.data() + i, len);
    }
    i += len;
  }
  out->push_back('"');
}

void WriteInt64(std::string* out, int64_t v) {
  char buf[24];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v);
  out->append(buf, p);
}

void WriteBool(std::string* out, bool v) { out->append(v ? "true" : "false"); }

base::Error WriteDouble(std::string* out, double v) {
  if (!std::isfinite(v)) return MakeError(ErrorKind::kNotFinite, 0);
  // Zero, including -0, is handled before to_chars, so no sign is written.
  if (v == 0) {
    out->push_back('0');
    return {};
  }
  // The shortest round-trip digits in scientific form: d[.ddd]e[+-]x.
  char buf[64];
  auto [p, ec] = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  std::string_view sci(buf, static_cast<size_t>(p - buf));
  bool negative = sci[0] == '-';
  if (negative) sci.remove_prefix(1);
  size_t epos = sci.find('e');
  std::string digits;
  for (char c : sci.substr(0, epos)) {
    if (c != '.') digits.push_back(c);
  }
  int exp10 = 0;
  // This skips the e and any plus sign, because from_chars does not accept a leading plus.
  std::from_chars(sci.data() + epos + 1 + (sci[epos + 1] == '+' ? 1 : 0), sci.data() + sci.size(), exp10);
  // ECMAScript Number::toString: k digits, decimal point position n.
  int k = static_cast<int>(digits.size());
  int n = exp10 + 1;
  if (negative) out->push_back('-');
  // The digits d have length k and the decimal point sits after n of them. 123.45 gives digits
  // 12345, exponent 2, k 5 and n 3, so the second branch writes 123.45. 1e21 has n 22 and gets
  // 1e+21. 1e-7 has n -6 and gets 1e-7, while 1e-6 (n -5) becomes 0.000001.
  if (k <= n && n <= 21) {
    out->append(digits);
    out->append(static_cast<size_t>(n - k), '0');
  } else if (0 < n && n <= 21) {
    out->append(digits, 0, static_cast<size_t>(n));
    out->push_back('.');
    out->append(digits, static_cast<size_t>(n), std::string::npos);
  } else if (-6 < n && n <= 0) {
    out->append("0.");
    out->append(static_cast<size_t>(-n), '0');
    out->append(digits);
  } else {
    out->push_back(digits[0]);
    if (k > 1) {
      out->push_back('.');
      out->append(digits, 1, std::string::npos);
    }
    out->push_back('e');
    out->push_back(n - 1 >= 0 ? '+' : '-');
    out->append(std::to_string(std::abs(n - 1)));
  }
  return {};
}

// Member texts are appended unchecked, so each must already be valid JSON.
void WriteSortedObject(std::string* out, const std::map<std::string, std::string>& members) {
  out->push_back('{');
  bool first = true;
  for (const auto& [k, v] : members) {
    if (!first) out->push_back(',');
    first = false;
    WriteString(out, k);
    out->push_back(':');
    out->append(v);
  }
  out->push_back('}');
}

// A value right after Key takes no comma because Key placed it. Otherwise a comma goes in when a
// previous sibling has completed.
void Writer::BeforeValue() {
  if (after_key_) {
    after_key_ = false;
  } else if (need_comma_) {
    out_->push_back(',');
  }
}

void Writer::BeginObject() {
  BeforeValue();
  out_->push_back('{');
  need_comma_ = false;
}

void Writer::EndObject() {
  out_->push_back('}');
  need_comma_ = true;
}

void Writer::BeginArray() {
  BeforeValue();
  out_->push_back('[');
  need_comma_ = false;
}

void Writer::EndArray() {
  out_->push_back(']');
  need_comma_ = true;
}

// Key writes its own comma after a finished member, then clears need_comma_ so the value that
// follows adds none.
void Writer::Key(std::string_view key) {
  if (need_comma_) out_->push_back(',');
  WriteString(out_, key);
  out_->push_back(':');
  after_key_ = true;
  need_comma_ = false;
}

void Writer::Null() {
  BeforeValue();
  out_->append("null");
  need_comma_ = true;
}

void Writer::Bool(bool v) {
  BeforeValue();
  WriteBool(out_, v);
  need_comma_ = true;
}

void Writer::Int64(int64_t v) {
  BeforeValue();
  WriteInt64(out_, v);
  need_comma_ = true;
}

base::Error Writer::Double(double v) {
  // Finiteness is checked before BeforeValue, so a rejected number leaves neither a comma nor a
  // value behind.
  if (!std::isfinite(v)) return MakeError(ErrorKind::kNotFinite, 0);
  BeforeValue();
  need_comma_ = true;
  return WriteDouble(out_, v);
}

void Writer::String(std::string_view v) {
  BeforeValue();
  WriteString(out_, v);
  need_comma_ = true;
}

void Writer::Raw(std::string_view json) {
  BeforeValue();
  out_->append(json);
  need_comma_ = true;
}

}  // namespace json
