// The JSON reader: parses one JSON text into a tree of nodes.
//
// Every node keeps the exact bytes it was read from (raw()), so callers can
// pass a member on unchanged, and numbers keep their text so that each reader
// decides how to interpret it (int64, double). Strings are decoded: escapes
// resolved, bytes that are not valid UTF-8 replaced by U+FFFD one per byte,
// escaped lone surrogates replaced by U+FFFD.
//
// Errors carry the byte offset and the kind of fault, never bytes of the
// input: answers carry secrets that must not reach diagnostics or logs.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace json {

enum class Kind { kNull, kBool, kNumber, kString, kArray, kObject };

// "null", "bool", "number", "string", "array", "object".
std::string_view KindName(Kind kind);

// Deeper nesting than this is refused: deep input must not exhaust the stack.
inline constexpr int kMaxDepth = 512;

// What went wrong while reading or interpreting JSON.
enum class ErrorKind {
  kSyntax,         // not JSON at this offset
  kUnexpectedEnd,  // input ended inside a value
  kTrailingData,   // more than one value, or garbage after the value
  kTooDeep,        // nesting beyond kMaxDepth
  kControlChar,    // raw control character inside a string
  kBadEscape,      // unknown or malformed escape
  kBadNumber,      // malformed number
  kTypeMismatch,   // the value is of another JSON kind than expected
  kOutOfRange,     // a number that does not fit the expected type
  kNotInteger,     // a number with a fraction or an exponent where an integer is expected
  kBadValue,       // a string that does not hold the expected form (date-time, date)
  kNotFinite,      // a double that is NaN or infinite cannot be written
};

// The error detail of every reader fault. Message() names the kind and the
// offset, plus the expected and found kinds for mismatches; never input bytes.
class ParseError final : public base::ErrorDetail {
 public:
  ParseError(ErrorKind kind, size_t offset, std::string what = {})
      : kind_(kind), offset_(offset), what_(std::move(what)) {}
  ErrorKind kind() const { return kind_; }
  size_t offset() const { return offset_; }
  std::string Message() const override;

 private:
  ErrorKind kind_;
  size_t offset_;
  std::string what_;
};

// Builds a base::Error carrying a json::ParseError.
base::Error MakeError(ErrorKind kind, size_t offset, std::string what = {});

struct Member;

class Node {
 public:
  Node() = default;
  Node(const Node&) = delete;
  Node& operator=(const Node&) = delete;
  Node(Node&&) noexcept = default;
  Node& operator=(Node&&) noexcept = default;

  Kind kind() const { return kind_; }
  bool is_null() const { return kind_ == Kind::kNull; }
  bool is_object() const { return kind_ == Kind::kObject; }
  bool is_array() const { return kind_ == Kind::kArray; }
  bool is_string() const { return kind_ == Kind::kString; }
  bool is_number() const { return kind_ == Kind::kNumber; }
  bool is_bool() const { return kind_ == Kind::kBool; }

  // The exact source bytes of this value (a view into the parsed text).
  std::string_view raw() const { return raw_; }
  // Byte offset of the value's first byte in the parsed text.
  size_t offset() const { return offset_; }

  bool bool_value() const { return bool_; }
  // Decoded text of a string.
  const std::string& string_value() const { return text_; }
  // The number exactly as written (same as raw() for numbers).
  std::string_view number_text() const { return raw_; }

  const std::vector<Node>& items() const { return items_; }
  // Object members in input order; a key given twice keeps only its later
  // value, at the place of its later occurrence. Reading the members in this
  // order, each into the field it names, thus ends as reading every
  // occurrence in input order would: the later one wins.
  const std::vector<Member>& members() const { return members_; }

  // Exact, byte-for-byte member lookup; null when absent or not an object.
  const Node* Find(std::string_view key) const;
  // The member a field named `key` ends up with when every member whose name
  // matches it without regard to letter case is read in input order: the
  // later of all such members, whether its spelling is exact or not
  // ({"data":1,"DATA":2} gives 2, {"DATA":2,"data":1} gives 1).
  const Node* FindFold(std::string_view key) const;

  // Typed reads. Each fails with a json::ParseError on a kind mismatch.
  base::Error GetString(std::string* out) const;
  base::Error GetBool(bool* out) const;
  // Only numbers without fraction and exponent that fit int64.
  base::Error GetInt64(int64_t* out) const;
  // Any number within the range of a double; an underflow reads as 0.
  base::Error GetDouble(double* out) const;

 private:
  friend class Parser;
  Kind kind_ = Kind::kNull;
  bool bool_ = false;
  size_t offset_ = 0;
  std::string_view raw_;
  std::string text_;
  std::vector<Node> items_;
  std::vector<Member> members_;
};

struct Member {
  std::string key;  // decoded key
  Node value;
};

// Parses exactly one JSON value (white space around it allowed). The nodes
// view into `text`, which must outlive them.
base::Error Parse(std::string_view text, Node* root);

// A parsed text that owns its bytes, so its nodes stay valid when it moves.
class Document {
 public:
  static base::Error Parse(std::string text, Document* out);
  const Node& root() const { return *root_; }
  std::string_view text() const { return *text_; }

 private:
  std::unique_ptr<std::string> text_;
  std::unique_ptr<Node> root_;
};

// True when a and b are equal without regard to letter case (ASCII letters,
// plus the Kelvin sign and the long s folded as k and s).
bool EqualFold(std::string_view a, std::string_view b);

// Number text to double: any JSON number; an overflow fails, an underflow
// gives (signed) zero.
base::Error ParseDouble(std::string_view text, size_t offset, double* out);

}  // namespace json
