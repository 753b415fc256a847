// Dynamically typed values as Terraform exchanges them: types (string,
// number, bool, list, set, map, object, tuple, dynamic) and values that are
// null, unknown or known. Values are immutable and cheap to copy (shared
// representation), so they can be passed around freely between threads.
#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace framework {

class Type {
 public:
  enum class Kind : uint8_t { kDynamic, kString, kNumber, kBool, kList, kSet, kMap, kObject, kTuple };

  Type();  // dynamic
  static Type Dynamic();
  static Type String();
  static Type Number();
  static Type Bool();
  static Type List(Type element);
  static Type Set(Type element);
  static Type Map(Type element);
  // `optional` only affects the type JSON; values always carry every attribute.
  static Type Object(std::map<std::string, Type> attributes, std::set<std::string> optional = {});
  static Type Tuple(std::vector<Type> elements);

  Kind kind() const { return kind_; }
  bool IsPrimitive() const { return kind_ == Kind::kString || kind_ == Kind::kNumber || kind_ == Kind::kBool; }
  bool IsCollection() const { return kind_ == Kind::kList || kind_ == Kind::kSet || kind_ == Kind::kMap; }
  bool IsDynamic() const { return kind_ == Kind::kDynamic; }
  // Element type of a list, set or map (dynamic otherwise).
  const Type& element() const;
  const std::map<std::string, Type>& attributes() const;
  const std::set<std::string>& optional_attributes() const;
  const std::vector<Type>& tuple_elements() const;
  // True when the type (or a type inside it) is dynamic.
  bool HasDynamic() const;

  bool operator==(const Type& o) const;
  bool operator!=(const Type& o) const { return !(*this == o); }

  // The type JSON of the plugin protocol: "string", ["list","number"], ...
  std::string ToJSON() const;
  // Human form for messages: "string", "list of number", "object".
  std::string FriendlyName() const;

 private:
  struct Node;
  Type(Kind k, std::shared_ptr<const Node> n) : kind_(k), node_(std::move(n)) {}
  Kind kind_;
  std::shared_ptr<const Node> node_;
};

// A number with the precision the protocol carries: 64-bit integers stay
// exact, other values are a float64 or, when neither is exact, decimal text.
// Each number has one canonical form, so equal numbers compare equal.
class Number {
 public:
  Number() = default;  // 0
  static Number Int(int64_t v);
  static Number Float(double v);
  // Decimal text ("-12", "1.50", "1e3" is refused: no exponent); nullopt if malformed.
  static std::optional<Number> Parse(std::string_view text);

  bool IsInt64() const { return rep_ == Rep::kInt; }
  // Integral value (whatever the form).
  bool IsIntegral() const;
  std::optional<int64_t> ToInt64() const;
  double ToDouble() const;
  // Decimal text without exponent ("12", "-0.5", "123456789012345678901234567890").
  std::string Text() const;
  bool IsFloat() const { return rep_ == Rep::kFloat; }
  bool IsDecimal() const { return rep_ == Rep::kDecimal; }
  int64_t int_value() const { return i_; }
  double float_value() const { return f_; }

  int Compare(const Number& o) const;
  bool operator==(const Number& o) const { return Compare(o) == 0; }

 private:
  enum class Rep : uint8_t { kInt, kFloat, kDecimal };
  Rep rep_ = Rep::kInt;
  int64_t i_ = 0;
  double f_ = 0;
  std::string text_;  // kDecimal only (normalised)
};

class Value {
 public:
  Value();  // null of dynamic type
  static Value Null(Type t);
  static Value Unknown(Type t);
  static Value String(std::string s);
  static Value NumberVal(framework::Number n);
  static Value Int(int64_t v) { return NumberVal(framework::Number::Int(v)); }
  static Value Float(double v) { return NumberVal(framework::Number::Float(v)); }
  static Value Bool(bool b);
  static Value List(Type element, std::vector<Value> elements);
  // Duplicates collapse; elements are kept in a canonical order.
  static Value Set(Type element, std::vector<Value> elements);
  static Value Map(Type element, std::map<std::string, Value> elements);
  // An object of the given type; missing attributes become null.
  static Value Object(Type type, std::map<std::string, Value> attributes);
  // An object whose type is taken from its attribute values.
  static Value Object(std::map<std::string, Value> attributes);
  static Value Tuple(std::vector<Value> elements);

  const Type& type() const;
  bool IsNull() const;
  bool IsUnknown() const;
  bool IsKnown() const { return !IsNull() && !IsUnknown(); }
  // Known all the way down.
  bool IsWhollyKnown() const;

  const std::string& AsString() const;
  const framework::Number& AsNumber() const;
  bool AsBool() const;
  // Elements of a list, set or tuple (empty for null or unknown).
  const std::vector<Value>& Elements() const;
  // Members of a map or object (empty for null or unknown).
  const std::map<std::string, Value>& Members() const;
  // An object attribute or map element; null of the right type when absent.
  Value Attr(const std::string& name) const;
  size_t Length() const;

  // Exact equality: same type, same null/unknown status, equal content; set
  // elements compare by membership.
  bool Equals(const Value& o) const;
  bool operator==(const Value& o) const { return Equals(o); }
  bool operator!=(const Value& o) const { return !Equals(o); }
  // A total order used to keep sets canonical.
  int Compare(const Value& o) const;

  // The text form used in validator messages: "a" quoted, integers in
  // decimal, floats with six decimals, [e1,e2], {"k":v}, <null>, <unknown>.
  std::string Text() const;
  // Copy of this value with another (equivalent) type, e.g. for dynamic slots.
  Value WithType(Type t) const;

 private:
  struct Rep;
  explicit Value(std::shared_ptr<const Rep> r) : rep_(std::move(r)) {}
  std::shared_ptr<const Rep> rep_;
};

// Go-style double-quoted string (%q): quotes, backslash escapes for quotes,
// backslashes and non-printable characters; printable Unicode kept.
std::string GoQuote(std::string_view s);
// True if `s` is valid UTF-8.
bool ValidUTF8(std::string_view s);
// Replaces invalid UTF-8 sequences with U+FFFD.
std::string ToValidUTF8(std::string_view s);

}  // namespace framework
