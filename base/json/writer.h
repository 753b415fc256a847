// The JSON writer: compact output, the escaping of the API (quotation mark,
// backslash and control characters; <, > and & as \u003c, \u003e, \u0026;
// U+2028 and U+2029 escaped; invalid UTF-8 as U+FFFD), doubles in the
// ECMAScript number form.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.h"

namespace json {

// Appends s as a quoted, escaped JSON string.
void WriteString(std::string* out, std::string_view s);
void WriteInt64(std::string* out, int64_t v);
void WriteBool(std::string* out, bool v);
// Appends the shortest text that reads back to v, plain when
// 1e-6 <= |v| < 1e21, otherwise with an exponent (1e+21, 1e-7); -0 as 0.
// NaN and infinities cannot be written (kNotFinite).
base::Error WriteDouble(std::string* out, double v);

// Writes an object from already written member texts, keys in ascending byte
// order (the order of std::map over std::string).
void WriteSortedObject(std::string* out, const std::map<std::string, std::string>& members);

// A streaming writer in field order: members and elements come out in the
// order they are written, commas and colons are placed automatically.
class Writer {
 public:
  explicit Writer(std::string* out) : out_(out) {}

  void BeginObject();
  void EndObject();
  void BeginArray();
  void EndArray();
  void Key(std::string_view key);

  void Null();
  void Bool(bool v);
  void Int64(int64_t v);
  base::Error Double(double v);
  void String(std::string_view v);
  // Already encoded JSON, written as it is.
  void Raw(std::string_view json);

 private:
  void BeforeValue();
  std::string* out_;
  bool need_comma_ = false;
  bool after_key_ = false;
};

}  // namespace json
