/*
 * Reads one JSON text into a tree of Node values through Parser, a recursive-descent scanner whose
 * methods share a single cursor, pos_, over a string_view. Each parse method starts at the first
 * byte of its construct and leaves pos_ just past it; any fault becomes a ParseError holding a
 * kind and a byte offset. Nodes record their kind, start offset and raw bytes as views into the
 * input, so the input must outlive them; Document keeps the text on the heap so those views
 * survive moves. After parsing, the typed getters interpret number text on demand, and FindFold
 * and EqualFold give case-insensitive lookup in which the last match wins.
 */
#include "base/json/node.h"

#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <unordered_map>

#include "base/json/utf8.h"

namespace json {

// Mismatch uses these names for the kind it found; the final return covers values outside the
// enumerators.
std::string_view KindName(Kind kind) {
  switch (kind) {
    case Kind::kNull: return "null";
    case Kind::kBool: return "bool";
    case Kind::kNumber: return "number";
    case Kind::kString: return "string";
    case Kind::kArray: return "array";
    case Kind::kObject: return "object";
  }
  return "value";
}

namespace {

// Messages are built only from these fixed texts, the caller's `what` and an offset.
std::string_view ErrorKindText(ErrorKind kind) {
  switch (kind) {
    case ErrorKind::kSyntax: return "invalid character";
    case ErrorKind::kUnexpectedEnd: return "unexpected end of JSON input";
    case ErrorKind::kTrailingData: return "invalid character after top-level value";
    case ErrorKind::kTooDeep: return "exceeded max depth";
    case ErrorKind::kControlChar: return "invalid control character in string";
    case ErrorKind::kBadEscape: return "invalid escape in string";
    case ErrorKind::kBadNumber: return "invalid number";
    case ErrorKind::kTypeMismatch: return "cannot read";
    case ErrorKind::kOutOfRange: return "number out of range";
    case ErrorKind::kNotInteger: return "number is not an integer";
    case ErrorKind::kBadValue: return "invalid value";
    case ErrorKind::kNotFinite: return "unsupported value: not a finite number";
  }
  return "invalid JSON";
}

}  // namespace

// Example: kTypeMismatch with what "number as string" at offset 7 gives "json: cannot read number
// as string at byte offset 7". kNotFinite and kBadValue carry no offset part.
std::string ParseError::Message() const {
  std::string out = "json: ";
  out += ErrorKindText(kind_);
  if (!what_.empty()) {
    out += " ";
    out += what_;
  }
  if (kind_ != ErrorKind::kNotFinite && kind_ != ErrorKind::kBadValue) {
    out += " at byte offset ";
    out += std::to_string(offset_);
  }
  return out;
}

base::Error MakeError(ErrorKind kind, size_t offset, std::string what) {
  return base::Error::FromDetail(std::make_shared<ParseError>(kind, offset, std::move(what)));
}

// Recursive descent over the input bytes. Depth is bounded by kMaxDepth.
class Parser {
 public:
  explicit Parser(std::string_view in) : in_(in) {}

  // Exactly one value is allowed, with white space around it; for "1 2" the second value is
  // refused as kTrailingData at offset 2.
  base::Error ParseAll(Node* root) {
    SkipSpace();
    if (auto e = ParseValue(root, 0); !e.ok()) return e;
    SkipSpace();
    if (pos_ != in_.size()) return MakeError(ErrorKind::kTrailingData, pos_);
    return {};
  }

 private:
  static bool IsSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r'; }
  void SkipSpace() {
    while (pos_ < in_.size() && IsSpace(in_[pos_])) ++pos_;
  }
  // Reports the current position, which is the input size at every check that calls it after a
  // bounds test.
  base::Error End() const { return MakeError(ErrorKind::kUnexpectedEnd, pos_); }

  // The offset is recorded before dispatch and raw_ only on success. Containers get depth + 1
  // while scalars keep the caller's depth. Any other first byte goes to ParseNumber, so "x" fails
  // there as kSyntax.
  base::Error ParseValue(Node* n, int depth) {
    if (pos_ >= in_.size()) return End();
    size_t start = pos_;
    n->offset_ = start;
    base::Error e;
    switch (in_[pos_]) {
      case '{': e = ParseObject(n, depth + 1); break;
      case '[': e = ParseArray(n, depth + 1); break;
      case '"':
        n->kind_ = Kind::kString;
        e = ParseString(&n->text_);
        break;
      case 't':
        e = Literal("true");
        n->kind_ = Kind::kBool;
        n->bool_ = true;
        break;
      case 'f':
        e = Literal("false");
        n->kind_ = Kind::kBool;
        n->bool_ = false;
        break;
      case 'n':
        e = Literal("null");
        n->kind_ = Kind::kNull;
        break;
      default:
        n->kind_ = Kind::kNumber;
        e = ParseNumber();
        break;
    }
    if (!e.ok()) return e;
    n->raw_ = in_.substr(start, pos_ - start);
    return {};
  }

  // Only the word itself is checked: for "truex" the x is left for the caller, which then fails as
  // trailing data or syntax. "tru" at the end gives kUnexpectedEnd.
  base::Error Literal(std::string_view word) {
    for (char c : word) {
      if (pos_ >= in_.size()) return End();
      if (in_[pos_] != c) return MakeError(ErrorKind::kSyntax, pos_);
      ++pos_;
    }
    return {};
  }

  // Only validates and advances: optional minus, then a lone 0 or a run of digits, then an
  // optional fraction and exponent. The value is read later from raw_. For "01" only the 0 is
  // taken, so the 1 fails in the caller; "-" at the end gives kUnexpectedEnd and "1.x" gives
  // kBadNumber.
  base::Error ParseNumber() {
    auto digit = [&](size_t i) { return i < in_.size() && in_[i] >= '0' && in_[i] <= '9'; };
    if (pos_ < in_.size() && in_[pos_] == '-') ++pos_;
    if (pos_ >= in_.size()) return End();
    if (in_[pos_] == '0') {
      ++pos_;
    } else if (digit(pos_)) {
      while (digit(pos_)) ++pos_;
    } else {
      return MakeError(ErrorKind::kSyntax, pos_);
    }
    if (pos_ < in_.size() && in_[pos_] == '.') {
      ++pos_;
      if (pos_ >= in_.size()) return End();
      if (!digit(pos_)) return MakeError(ErrorKind::kBadNumber, pos_);
      while (digit(pos_)) ++pos_;
    }
    if (pos_ < in_.size() && (in_[pos_] == 'e' || in_[pos_] == 'E')) {
      ++pos_;
      if (pos_ < in_.size() && (in_[pos_] == '+' || in_[pos_] == '-')) ++pos_;
      if (pos_ >= in_.size()) return End();
      if (!digit(pos_)) return MakeError(ErrorKind::kBadNumber, pos_);
      while (digit(pos_)) ++pos_;
    }
    return {};
  }

  // Returns -1 for any byte that is not a hex digit, which Hex4 reports as kBadEscape.
  static int Hex(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
  }

  // Reads the four hex digits of a \u escape.
  base::Error Hex4(uint32_t* out) {
    // Digits accumulate most significant first: for "00e9", v runs 0, 0, 14, 233.
    uint32_t v = 0;
    for (int i = 0; i < 4; ++i) {
      if (pos_ >= in_.size()) return End();
      int h = Hex(in_[pos_]);
      if (h < 0) return MakeError(ErrorKind::kBadEscape, pos_);
      v = v * 16 + static_cast<uint32_t>(h);
      ++pos_;
    }
    *out = v;
    return {};
  }

  // Precondition: pos_ is on the opening quote. On success pos_ is just past the closing quote,
  // and out holds the decoded bytes.
  base::Error ParseString(std::string* out) {
    ++pos_;  // opening quote
    out->clear();
    while (true) {
      // Copy the run of plain bytes at once.
      size_t run = pos_;
      // A run ends at a quote, a backslash, a control byte or a non-ASCII byte; everything before
      // that is plain ASCII and is appended in one call.
      while (run < in_.size()) {
        unsigned char c = static_cast<unsigned char>(in_[run]);
        if (c == '"' || c == '\\' || c < 0x20 || c >= 0x80) break;
        ++run;
      }
      out->append(in_.data() + pos_, run - pos_);
      pos_ = run;
      // Reached when the input ends before a closing quote.
      if (pos_ >= in_.size()) return End();
      unsigned char c = static_cast<unsigned char>(in_[pos_]);
      if (c == '"') {
        ++pos_;
        return {};
      }
      // A raw tab or newline inside a string is refused here; only its escaped form is accepted.
      if (c < 0x20) return MakeError(ErrorKind::kControlChar, pos_);
      // A zero length from ValidSequenceLength is treated as invalid, so a lone 0xFF byte becomes
      // one U+FFFD and scanning resumes at the next byte.
      if (c >= 0x80) {
        // One valid UTF-8 sequence is copied; each invalid byte becomes U+FFFD.
        size_t len = utf8::ValidSequenceLength(in_.substr(pos_));
        if (len == 0) {
          utf8::Append(out, utf8::kReplacement);
          ++pos_;
        } else {
          out->append(in_.data() + pos_, len);
          pos_ += len;
        }
        continue;
      }
      // Backslash escape.
      ++pos_;
      // Catches a backslash that is the last byte of the input.
      if (pos_ >= in_.size()) return End();
      // pos_ moves past the escape letter here, so the default case reports pos_ - 1, the letter
      // itself.
      char esc = in_[pos_++];
      switch (esc) {
        case '"': out->push_back('"'); break;
        case '\\': out->push_back('\\'); break;
        case '/': out->push_back('/'); break;
        case 'b': out->push_back('\b'); break;
        case 'f': out->push_back('\f'); break;
        case 'n': out->push_back('\n'); break;
        case 'r': out->push_back('\r'); break;
        case 't': out->push_back('\t'); break;
        case 'u': {
          uint32_t cp = 0;
          if (auto e = Hex4(&cp); !e.ok()) return e;
          // A value in this range is a high surrogate.
          if (cp >= 0xD800 && cp < 0xDC00) {
            // A high surrogate counts only when an escaped low one follows.
            if (pos_ + 1 < in_.size() && in_[pos_] == '\\' && in_[pos_ + 1] == 'u') {
              // Saved so that a following escape that is not a low surrogate can be read again on
              // its own.
              size_t save = pos_;
              pos_ += 2;
              uint32_t lo = 0;
              if (auto e = Hex4(&lo); !e.ok()) return e;
              if (lo >= 0xDC00 && lo < 0xE000) {
                cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
              } else {
                cp = utf8::kReplacement;
                pos_ = save;  // the second escape is read on its own
              }
            } else {
              cp = utf8::kReplacement;
            }
          } else if (cp >= 0xDC00 && cp < 0xE000) {
            // A low surrogate with no high one before it.
            cp = utf8::kReplacement;
          }
          utf8::Append(out, cp);
          break;
        }
        default: return MakeError(ErrorKind::kBadEscape, pos_ - 1);
      }
    }
  }

  // The depth here is already incremented, so a top-level array is at depth 1: 512 nested arrays
  // pass and the 513th fails at its bracket.
  base::Error ParseArray(Node* n, int depth) {
    if (depth > kMaxDepth) return MakeError(ErrorKind::kTooDeep, pos_);
    n->kind_ = Kind::kArray;
    ++pos_;
    SkipSpace();
    if (pos_ >= in_.size()) return End();
    if (in_[pos_] == ']') {
      ++pos_;
      return {};
    }
    // For "[1,]" the comma loops back, and ParseValue meets ']', which ParseNumber refuses as
    // kSyntax.
    while (true) {
      SkipSpace();
      // The element is created first and parsed in place inside the vector.
      n->items_.emplace_back();
      if (auto e = ParseValue(&n->items_.back(), depth); !e.ok()) return e;
      SkipSpace();
      if (pos_ >= in_.size()) return End();
      if (in_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (in_[pos_] == ']') {
        ++pos_;
        return {};
      }
      return MakeError(ErrorKind::kSyntax, pos_);
    }
  }

  // Depth is counted as in ParseArray, with objects and arrays sharing one limit.
  base::Error ParseObject(Node* n, int depth) {
    if (depth > kMaxDepth) return MakeError(ErrorKind::kTooDeep, pos_);
    n->kind_ = Kind::kObject;
    ++pos_;
    SkipSpace();
    if (pos_ >= in_.size()) return End();
    if (in_[pos_] == '}') {
      ++pos_;
      return {};
    }
    // Index of keys for large objects, so that repeated keys stay linear.
    std::unordered_map<std::string, size_t> index;
    // A repeated key leaves its earlier member dead here and is appended
    // anew, so that members stay in the order of their last occurrence; the
    // dead ones are dropped in one pass at the end, or earlier when they
    // outnumber the living (a body of one key repeated must not grow).
    std::vector<bool> dead;
    // Counts members marked dead since the last compaction.
    size_t dead_count = 0;
    // Moves the living members forward in their order and drops the rest. The index is cleared
    // because positions change; it is rebuilt on the next lookup in a large object.
    auto compact = [&] {
      size_t kept = 0;
      for (size_t i = 0; i < n->members_.size(); ++i) {
        if (dead[i]) continue;
        if (kept != i) n->members_[kept] = std::move(n->members_[i]);
        ++kept;
      }
      n->members_.resize(kept);
      dead.assign(kept, false);
      dead_count = 0;
      index.clear();
    };
    while (true) {
      SkipSpace();
      if (pos_ >= in_.size()) return End();
      // A key must be a string; "{1:2}" fails at the 1.
      if (in_[pos_] != '"') return MakeError(ErrorKind::kSyntax, pos_);
      Member m;
      if (auto e = ParseString(&m.key); !e.ok()) return e;
      SkipSpace();
      if (pos_ >= in_.size()) return End();
      if (in_[pos_] != ':') return MakeError(ErrorKind::kSyntax, pos_);
      ++pos_;
      SkipSpace();
      if (auto e = ParseValue(&m.value, depth); !e.ok()) return e;
      size_t found = SIZE_MAX;
      // Objects with fewer than 16 members are searched linearly. Larger ones build the hash index
      // from living members the first time it is needed.
      if (n->members_.size() < 16) {
        for (size_t i = 0; i < n->members_.size(); ++i) {
          if (!dead[i] && n->members_[i].key == m.key) {
            found = i;
            break;
          }
        }
      } else {
        if (index.empty()) {
          for (size_t i = 0; i < n->members_.size(); ++i) {
            if (!dead[i]) index.emplace(n->members_[i].key, i);
          }
        }
        auto it = index.find(m.key);
        if (it != index.end()) found = it->second;
      }
      // Clearing the old value frees its subtree at once; the entry itself stays until compaction.
      if (found != SIZE_MAX) {
        dead[found] = true;
        n->members_[found].value = Node();
        ++dead_count;
      }
      // The index is updated only once it has been built; the new member's position is the current
      // size.
      if (!index.empty()) index.insert_or_assign(m.key, n->members_.size());
      n->members_.push_back(std::move(m));
      dead.push_back(false);
      // With one key repeated, after 18 occurrences there are 17 dead of 18, and 34 > 18 triggers
      // compaction down to 1 member, so the vector stays small.
      if (dead_count > 16 && dead_count * 2 > n->members_.size()) compact();
      SkipSpace();
      if (pos_ >= in_.size()) return End();
      if (in_[pos_] == ',') {
        ++pos_;
        continue;
      }
      if (in_[pos_] == '}') {
        ++pos_;
        // The final pass leaves only living members, in the order of their last occurrence.
        if (dead_count > 0) compact();
        return {};
      }
      return MakeError(ErrorKind::kSyntax, pos_);
    }
  }

  // Every parse method reads in_ and moves pos_ forward; nothing ever moves it back except the
  // surrogate retry.
  std::string_view in_;
  size_t pos_ = 0;
};

// The root is reset first. On failure it may hold a partly built tree.
base::Error Parse(std::string_view text, Node* root) {
  *root = Node();
  Parser p(text);
  return p.ParseAll(root);
}

// The tree is parsed into a local root, so out changes only on success. The nodes view the heap
// string, whose bytes keep their address when the unique_ptr moves.
base::Error Document::Parse(std::string text, Document* out) {
  auto owned = std::make_unique<std::string>(std::move(text));
  auto root = std::make_unique<Node>();
  if (auto e = json::Parse(*owned, root.get()); !e.ok()) return e;
  out->text_ = std::move(owned);
  out->root_ = std::move(root);
  return {};
}

namespace {

// Folds one code point for comparison: ASCII upper case to lower case, the
// Kelvin sign to k and the long s to s. Others stay as they are.
uint32_t Fold(uint32_t cp) {
  // Example: 'Q' (0x51) becomes 'q' (0x71).
  if (cp >= 'A' && cp <= 'Z') return cp + ('a' - 'A');
  if (cp == 0x212A) return 'k';
  if (cp == 0x017F) return 's';
  return cp;
}

}  // namespace

// Compares one code point at a time, advancing by the byte count returned by utf8::Decode. The
// Kelvin sign (3 bytes) and "k" match even though their byte lengths differ. The result is true
// only when both strings are used up together.
bool EqualFold(std::string_view a, std::string_view b) {
  size_t i = 0, j = 0;
  while (i < a.size() && j < b.size()) {
    uint32_t ca, cb;
    i += utf8::Decode(a.substr(i), &ca);
    j += utf8::Decode(b.substr(j), &cb);
    if (Fold(ca) != Fold(cb)) return false;
  }
  return i == a.size() && j == b.size();
}

// A parsed object holds each key at most once, so the first match is the only one.
const Node* Node::Find(std::string_view key) const {
  if (kind_ != Kind::kObject) return nullptr;
  for (const Member& m : members_) {
    if (m.key == key) return &m.value;
  }
  return nullptr;
}

// Scans every member, keeping the last match instead of stopping at the first.
const Node* Node::FindFold(std::string_view key) const {
  if (kind_ != Kind::kObject) return nullptr;
  const Node* found = nullptr;
  for (const Member& m : members_) {
    if (EqualFold(m.key, key)) found = &m.value;  // the later one counts
  }
  return found;
}

namespace {

// Example: reading a number as a string gives what "number as string", at the number's offset.
base::Error Mismatch(const Node& n, std::string_view want) {
  std::string what = std::string(KindName(n.kind())) + " as " + std::string(want);
  return MakeError(ErrorKind::kTypeMismatch, n.offset(), std::move(what));
}

}  // namespace

base::Error Node::GetString(std::string* out) const {
  if (kind_ != Kind::kString) return Mismatch(*this, "string");
  *out = text_;
  return {};
}

base::Error Node::GetBool(bool* out) const {
  if (kind_ != Kind::kBool) return Mismatch(*this, "bool");
  *out = bool_;
  return {};
}

// Text with '.', 'e' or 'E' is refused before conversion, so "1.0" and "1e2" fail as not integers.
// Because raw_ already follows the number grammar, a conversion failure means the value is out of
// range, e.g. "9223372036854775808".
base::Error Node::GetInt64(int64_t* out) const {
  if (kind_ != Kind::kNumber) return Mismatch(*this, "int64");
  if (raw_.find_first_of(".eE") != std::string_view::npos) {
    return MakeError(ErrorKind::kNotInteger, offset_, "for int64");
  }
  int64_t v = 0;
  auto [p, ec] = std::from_chars(raw_.data(), raw_.data() + raw_.size(), v);
  if (ec != std::errc() || p != raw_.data() + raw_.size()) {
    return MakeError(ErrorKind::kOutOfRange, offset_, "for int64");
  }
  *out = v;
  return {};
}

base::Error Node::GetDouble(double* out) const {
  if (kind_ != Kind::kNumber) return Mismatch(*this, "float64");
  return ParseDouble(raw_, offset_, out);
}

// Text that from_chars stops reading early, such as "1x", counts as a bad number.
base::Error ParseDouble(std::string_view text, size_t offset, double* out) {
  double v = 0;
  auto [p, ec] = std::from_chars(text.data(), text.data() + text.size(), v);
  if (ec == std::errc()) {
    // from_chars also takes "inf" and "nan", which are no JSON numbers.
    if (p != text.data() + text.size() || !std::isfinite(v)) return MakeError(ErrorKind::kBadNumber, offset);
    *out = v;
    return {};
  }
  // Only out-of-range results go on to the check below; every other failure is a bad number.
  if (ec != std::errc::result_out_of_range) return MakeError(ErrorKind::kBadNumber, offset);
  // Out of range: an underflow (a magnitude below 1) reads as zero, an
  // overflow fails. Work out the decimal exponent of the first non-zero digit.
  bool negative = !text.empty() && text[0] == '-';
  size_t i = negative ? 1 : 0;
  int64_t int_digits = 0;  // significant digits before the point
  int64_t lead_frac_zeros = 0;
  bool seen_nonzero = false;
  for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
    if (text[i] != '0') seen_nonzero = true;
    if (seen_nonzero) ++int_digits;
  }
  if (i < text.size() && text[i] == '.') {
    for (++i; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i) {
      if (!seen_nonzero) {
        if (text[i] == '0') {
          ++lead_frac_zeros;
        } else {
          seen_nonzero = true;
        }
      }
    }
  }
  int64_t exp = 0;
  if (i < text.size() && (text[i] == 'e' || text[i] == 'E')) {
    ++i;
    bool eneg = false;
    if (i < text.size() && (text[i] == '+' || text[i] == '-')) eneg = text[i++] == '-';
    for (; i < text.size(); ++i) {
      // The exponent stops growing near 1e9 so it cannot overflow, while its remaining digits are
      // still consumed.
      if (exp < 1000000000) exp = exp * 10 + (text[i] - '0');
    }
    if (eneg) exp = -exp;
  }
  // The position of the first significant digit relative to the decimal point. "1e400" gives 1 +
  // 400 = 401, an overflow. "0.001e-400" gives -400 - 2 = -402, and "123e-500" gives -497; these
  // are magnitudes below 1 that read as zero.
  int64_t magnitude = int_digits > 0 ? int_digits + exp : exp - lead_frac_zeros;
  // An all-zero significand, as in "0.0e-999", also reads as zero, keeping the sign of the text.
  if (!seen_nonzero || magnitude <= 0) {
    *out = negative ? -0.0 : 0.0;
    return {};
  }
  return MakeError(ErrorKind::kOutOfRange, offset, "for float64");
}

}  // namespace json
