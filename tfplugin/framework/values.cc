/*
 * Implements the value model declared in values.h. Type keeps its kind plus, for composite kinds,
 * a shared immutable Node; accessors fall back to shared empty statics when the node does not
 * apply. Number picks one canonical representation at construction (int64, double or normalised
 * decimal text), and Compare reduces mixed forms to digit strings. Value wraps a shared immutable
 * Rep of type, null/unknown/known state and a variant payload; Set sorts and dedups through
 * Value::Compare. The UTF-8 helpers all walk text through DecodeUTF8, and GoQuote also supplies
 * the string form used by Value::Text.
 */
#include "tfplugin/framework/values.h"

#include <unicode/uchar.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdio>
#include <limits>
#include <variant>

#include "base/json/utf8.h"
#include "base/json/writer.h"

namespace framework {

// ---------------------------------------------------------------- Type

struct Type::Node {
  // Only the fields for the node's kind are filled: element for list, set and map, attributes and
  // optional for object, tuple for tuple; the rest stay default.
  Type element;
  std::map<std::string, Type> attributes;
  std::set<std::string> optional;
  std::vector<Type> tuple;
};

namespace {
// Function-local statics give the accessors a lasting object to return by reference when the node
// does not apply, so no reference to a temporary escapes.
const Type& DynamicType() {
  static const Type t;
  return t;
}
const std::map<std::string, Type>& NoAttrs() {
  static const std::map<std::string, Type> m;
  return m;
}
}  // namespace

// A default Type has no node; primitive factories also pass nullptr, so only composite kinds
// allocate.
Type::Type() : kind_(Kind::kDynamic) {}
Type Type::Dynamic() { return Type(); }
Type Type::String() { return Type(Kind::kString, nullptr); }
Type Type::Number() { return Type(Kind::kNumber, nullptr); }
Type Type::Bool() { return Type(Kind::kBool, nullptr); }
// Each composite factory allocates a fresh node; copies of the Type share it, which lets
// operator== stop early on pointer identity.
Type Type::List(Type e) { return Type(Kind::kList, std::make_shared<Node>(Node{std::move(e), {}, {}, {}})); }
Type Type::Set(Type e) { return Type(Kind::kSet, std::make_shared<Node>(Node{std::move(e), {}, {}, {}})); }
Type Type::Map(Type e) { return Type(Kind::kMap, std::make_shared<Node>(Node{std::move(e), {}, {}, {}})); }
Type Type::Object(std::map<std::string, Type> attrs, std::set<std::string> optional) {
  return Type(Kind::kObject, std::make_shared<Node>(Node{Type(), std::move(attrs), std::move(optional), {}}));
}
Type Type::Tuple(std::vector<Type> elems) {
  return Type(Kind::kTuple, std::make_shared<Node>(Node{Type(), {}, {}, std::move(elems)}));
}

// The node_ check covers a dynamic or primitive Type, whose node is null.
const Type& Type::element() const {
  if (node_ && IsCollection()) return node_->element;
  return DynamicType();
}
const std::map<std::string, Type>& Type::attributes() const {
  if (node_ && kind_ == Kind::kObject) return node_->attributes;
  return NoAttrs();
}
const std::set<std::string>& Type::optional_attributes() const {
  static const std::set<std::string> none;
  if (node_ && kind_ == Kind::kObject) return node_->optional;
  return none;
}
const std::vector<Type>& Type::tuple_elements() const {
  static const std::vector<Type> none;
  if (node_ && kind_ == Kind::kTuple) return node_->tuple;
  return none;
}

// Recurses through element, attribute and tuple types, so List(Object({"a": Dynamic()})) reports
// true.
bool Type::HasDynamic() const {
  switch (kind_) {
    case Kind::kDynamic: return true;
    case Kind::kList:
    case Kind::kSet:
    case Kind::kMap: return element().HasDynamic();
    case Kind::kObject:
      for (const auto& [_, t] : attributes())
        if (t.HasDynamic()) return true;
      return false;
    case Kind::kTuple:
      for (const auto& t : tuple_elements())
        if (t.HasDynamic()) return true;
      return false;
    default: return false;
  }
}

// Equal node pointers, including two null ones for primitives or dynamic, end the check at once;
// otherwise structure is compared recursively.
bool Type::operator==(const Type& o) const {
  if (kind_ != o.kind_) return false;
  if (node_ == o.node_) return true;
  switch (kind_) {
    case Kind::kList:
    case Kind::kSet:
    case Kind::kMap: return element() == o.element();
    // Object equality compares the attribute maps only; the optional set does not take part.
    case Kind::kObject: return attributes() == o.attributes();
    case Kind::kTuple: return tuple_elements() == o.tuple_elements();
    default: return true;
  }
}

namespace {
void AppendJSONString(std::string& out, std::string_view s) { json::WriteString(&out, s); }
}  // namespace

// Map iteration is sorted by name, so the output is deterministic: Object({"b": Bool(), "a":
// Number()}, {"a"}) gives ["object",{"a":"number","b":"bool"},["a"]].
std::string Type::ToJSON() const {
  switch (kind_) {
    case Kind::kDynamic: return "\"dynamic\"";
    case Kind::kString: return "\"string\"";
    case Kind::kNumber: return "\"number\"";
    case Kind::kBool: return "\"bool\"";
    case Kind::kList: return "[\"list\"," + element().ToJSON() + "]";
    case Kind::kSet: return "[\"set\"," + element().ToJSON() + "]";
    case Kind::kMap: return "[\"map\"," + element().ToJSON() + "]";
    case Kind::kObject: {
      std::string out = "[\"object\",{";
      bool first = true;
      for (const auto& [name, t] : attributes()) {
        if (!first) out += ',';
        first = false;
        AppendJSONString(out, name);
        out += ':';
        out += t.ToJSON();
      }
      out += '}';
      // The optional list is written only when non-empty, so an object without optional attributes
      // is a two-element array.
      if (!optional_attributes().empty()) {
        out += ",[";
        first = true;
        for (const auto& name : optional_attributes()) {
          if (!first) out += ',';
          first = false;
          AppendJSONString(out, name);
        }
        out += ']';
      }
      return out + "]";
    }
    case Kind::kTuple: {
      std::string out = "[\"tuple\",[";
      bool first = true;
      for (const auto& t : tuple_elements()) {
        if (!first) out += ',';
        first = false;
        out += t.ToJSON();
      }
      return out + "]]";
    }
  }
  // Reached only if kind_ holds a value outside the enumerators.
  return "\"dynamic\"";
}

// Nests recursively: List(Set(String())) gives "list of set of string"; objects and tuples do not
// describe their contents.
std::string Type::FriendlyName() const {
  switch (kind_) {
    case Kind::kDynamic: return "dynamic";
    case Kind::kString: return "string";
    case Kind::kNumber: return "number";
    case Kind::kBool: return "bool";
    case Kind::kList: return "list of " + element().FriendlyName();
    case Kind::kSet: return "set of " + element().FriendlyName();
    case Kind::kMap: return "map of " + element().FriendlyName();
    case Kind::kObject: return "object";
    case Kind::kTuple: return "tuple";
  }
  return "dynamic";
}

// ---------------------------------------------------------------- Number

namespace {

// Normalises decimal text: no sign for zero, no leading zeros, no trailing
// fractional zeros. Returns false when the text is not a plain decimal.
bool NormaliseDecimal(std::string_view in, bool& negative, std::string& int_part, std::string& frac) {
  // Traces: "-007.500" gives negative, "7", "5"; "-0.0" gives "0", "" and clears the sign; ".5"
  // gives "0", "5"; "5." is accepted as "5"; "+", "" and "1e3" are refused.
  negative = false;
  size_t i = 0;
  if (i < in.size() && (in[i] == '-' || in[i] == '+')) {
    negative = in[i] == '-';
    ++i;
  }
  size_t start = i;
  while (i < in.size() && in[i] >= '0' && in[i] <= '9') ++i;
  int_part.assign(in.substr(start, i - start));
  frac.clear();
  if (i < in.size() && in[i] == '.') {
    ++i;
    size_t fs = i;
    while (i < in.size() && in[i] >= '0' && in[i] <= '9') ++i;
    frac.assign(in.substr(fs, i - fs));
  }
  // The whole input must be consumed and at least one digit seen on either side of the point.
  if (i != in.size() || (int_part.empty() && frac.empty())) return false;
  size_t nz = int_part.find_first_not_of('0');
  // An integer part of only zeros, or none at all, becomes "0".
  int_part = nz == std::string::npos ? "0" : int_part.substr(nz);
  while (!frac.empty() && frac.back() == '0') frac.pop_back();
  if (int_part == "0" && frac.empty()) negative = false;
  return true;
}

// Without a precision, fixed to_chars writes the shortest digits that read back to the same
// double; 512 bytes hold the longest fixed form of any finite double, a few hundred characters.
std::string FormatDouble(double v) {
  char buf[512];
  auto res = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::fixed);
  return std::string(buf, res.ptr);
}

// Compares two normalised non-negative decimals.
int CompareMagnitude(const std::string& ai, const std::string& af, const std::string& bi, const std::string& bf) {
  if (ai.size() != bi.size()) return ai.size() < bi.size() ? -1 : 1;
  if (int c = ai.compare(bi)) return c < 0 ? -1 : 1;
  if (int c = af.compare(bf)) return c < 0 ? -1 : 1;
  return 0;
}

}  // namespace

Number Number::Int(int64_t v) {
  Number n;
  n.rep_ = Rep::kInt;
  n.i_ = v;
  return n;
}

// Finite whole doubles in [-2^63, 2^63) become kInt, so Float(3.0) and Int(3) share one form; the
// upper bound is exclusive because 2^63 does not fit int64. NaN and infinities stay kFloat.
Number Number::Float(double v) {
  if (std::isfinite(v) && v == std::trunc(v) && v >= -9223372036854775808.0 && v < 9223372036854775808.0) {
    return Int(static_cast<int64_t>(v));
  }
  Number n;
  n.rep_ = Rep::kFloat;
  // Also catches -0.0, which compares equal to 0, so negative zero is stored as +0.0.
  n.f_ = v == 0 ? 0.0 : v;
  return n;
}

// Traces: "3.0" normalises to "3" and becomes Int(3); "1.50" becomes Float(1.5);
// "99999999999999999999" overflows int64 and "0.12345678901234567890" fails the round-trip, so
// both are kept as decimal text.
std::optional<Number> Number::Parse(std::string_view text) {
  bool neg;
  std::string ip, fp;
  if (!NormaliseDecimal(text, neg, ip, fp)) return std::nullopt;
  std::string norm = (neg ? "-" : "") + ip + (fp.empty() ? "" : "." + fp);
  if (fp.empty()) {
    int64_t v = 0;
    auto res = std::from_chars(norm.data(), norm.data() + norm.size(), v);
    // The ptr check demands the whole text was consumed; a range error falls through to the
    // decimal form.
    if (res.ec == std::errc() && res.ptr == norm.data() + norm.size()) return Int(v);
  } else {
    double d = 0;
    auto res = std::from_chars(norm.data(), norm.data() + norm.size(), d);
    // A double is accepted only when printing it reproduces the normalised text exactly, so the
    // float form never drops digits.
    if (res.ec == std::errc() && FormatDouble(d) == norm) return Float(d);
  }
  Number n;
  n.rep_ = Rep::kDecimal;
  n.text_ = norm;
  return n;
}

bool Number::IsIntegral() const {
  switch (rep_) {
    case Rep::kInt: return true;
    case Rep::kFloat: return std::isfinite(f_) && f_ == std::trunc(f_);
    // Decimal text without a point is an integer too large for int64.
    case Rep::kDecimal: return text_.find('.') == std::string::npos;
  }
  return false;
}

std::optional<int64_t> Number::ToInt64() const {
  if (rep_ == Rep::kInt) return i_;
  return std::nullopt;  // canonical form: any integer that fits is kInt
}

double Number::ToDouble() const {
  switch (rep_) {
    case Rep::kInt: return static_cast<double>(i_);
    case Rep::kFloat: return f_;
    case Rep::kDecimal: {
      double d = 0;
      // Re-parsed from the stored text on each call, so digits beyond a double's precision are
      // lost here.
      std::from_chars(text_.data(), text_.data() + text_.size(), d);
      return d;
    }
  }
  return 0;
}

std::string Number::Text() const {
  switch (rep_) {
    case Rep::kInt: return std::to_string(i_);
    case Rep::kFloat:
      // Infinities get explicit text because to_chars would write "inf".
      if (std::isinf(f_)) return f_ > 0 ? "+Inf" : "-Inf";
      return FormatDouble(f_);
    case Rep::kDecimal: return text_;
  }
  return "0";
}

// Same-form pairs compare natively; anything involving an infinity goes through doubles, since its
// text is not a decimal.
int Number::Compare(const Number& o) const {
  if (rep_ == Rep::kInt && o.rep_ == Rep::kInt) return i_ < o.i_ ? -1 : (i_ > o.i_ ? 1 : 0);
  if (rep_ == Rep::kFloat && o.rep_ == Rep::kFloat) return f_ < o.f_ ? -1 : (f_ > o.f_ ? 1 : 0);
  if ((rep_ == Rep::kFloat && std::isinf(f_)) || (o.rep_ == Rep::kFloat && std::isinf(o.f_))) {
    double a = ToDouble(), b = o.ToDouble();
    return a < b ? -1 : (a > b ? 1 : 0);
  }
  bool an, bn;
  std::string ai, af, bi, bf;
  // Otherwise both sides are normalised from their text and compared digit by digit, so Int(1)
  // against Float(1.5) compares "1" with "1.5": integer parts tie and fraction "" sorts before
  // "5", giving -1.
  NormaliseDecimal(Text(), an, ai, af);
  NormaliseDecimal(o.Text(), bn, bi, bf);
  // Zero never carries a sign after normalisation, so the sign alone decides any mixed pair.
  if (an != bn) return an ? -1 : 1;
  int c = CompareMagnitude(ai, af, bi, bf);
  // Magnitudes reverse for negatives: -2 against -1 has magnitude result 1 and returns -1.
  return an ? -c : c;
}

// ---------------------------------------------------------------- Value

namespace {
// Enumerator order is relied on by Value::Compare: null sorts before unknown, unknown before
// known.
enum class State : uint8_t { kNull, kUnknown, kKnown };
}

// The payload is monostate for null and unknown, bool, Number or string for primitives, a vector
// for list, set and tuple, and a map for map and object.
struct Value::Rep {
  Type type;
  State state = State::kNull;
  std::variant<std::monostate, bool, framework::Number, std::string, std::vector<Value>, std::map<std::string, Value>>
      data;
};

namespace {
const std::vector<Value>& NoElems() {
  static const std::vector<Value> v;
  return v;
}
const std::map<std::string, Value>& NoMembers() {
  static const std::map<std::string, Value> m;
  return m;
}
}  // namespace

// Default Rep means dynamic type, null state and empty payload.
Value::Value() : rep_(std::make_shared<Rep>()) {}

Value Value::Null(Type t) { return Value(std::make_shared<Rep>(std::move(t), State::kNull)); }
Value Value::Unknown(Type t) { return Value(std::make_shared<Rep>(std::move(t), State::kUnknown)); }
Value Value::String(std::string s) { return Value(std::make_shared<Rep>(Type::String(), State::kKnown, std::move(s))); }
Value Value::NumberVal(framework::Number n) {
  return Value(std::make_shared<Rep>(Type::Number(), State::kKnown, std::move(n)));
}
Value Value::Bool(bool b) { return Value(std::make_shared<Rep>(Type::Bool(), State::kKnown, b)); }
Value Value::List(Type e, std::vector<Value> elems) {
  return Value(std::make_shared<Rep>(Type::List(std::move(e)), State::kKnown, std::move(elems)));
}
Value Value::Set(Type e, std::vector<Value> elems) {
  // Sorting puts equal elements next to each other for unique and gives a canonical order, so
  // {"b","a","b"} becomes ["a","b"] however the input was ordered.
  std::sort(elems.begin(), elems.end(), [](const Value& a, const Value& b) { return a.Compare(b) < 0; });
  // Equal known elements collapse; elements that are not wholly known stay
  // apart, as the hosts keep them (two unknown strings are two elements).
  elems.erase(std::unique(elems.begin(), elems.end(),
                          [](const Value& a, const Value& b) {
                            return a.IsWhollyKnown() && b.IsWhollyKnown() && a.Compare(b) == 0;
                          }),
              elems.end());
  return Value(std::make_shared<Rep>(Type::Set(std::move(e)), State::kKnown, std::move(elems)));
}
Value Value::Map(Type e, std::map<std::string, Value> elems) {
  return Value(std::make_shared<Rep>(Type::Map(std::move(e)), State::kKnown, std::move(elems)));
}
// The type's attribute list drives the result: names absent from it are dropped, and missing ones
// become null of their declared type; type {a:string,b:number} with {a:"x",c:1} gives
// {a:"x",b:null}.
Value Value::Object(Type type, std::map<std::string, Value> attrs) {
  std::map<std::string, Value> full;
  for (const auto& [name, t] : type.attributes()) {
    auto it = attrs.find(name);
    full.emplace(name, it == attrs.end() ? Value::Null(t) : it->second);
  }
  return Value(std::make_shared<Rep>(std::move(type), State::kKnown, std::move(full)));
}
// The inferred object type has no optional attributes.
Value Value::Object(std::map<std::string, Value> attrs) {
  std::map<std::string, Type> types;
  for (const auto& [name, v] : attrs) types.emplace(name, v.type());
  return Value(std::make_shared<Rep>(Type::Object(std::move(types)), State::kKnown, std::move(attrs)));
}
Value Value::Tuple(std::vector<Value> elems) {
  std::vector<Type> types;
  for (const auto& v : elems) types.push_back(v.type());
  return Value(std::make_shared<Rep>(Type::Tuple(std::move(types)), State::kKnown, std::move(elems)));
}

const Type& Value::type() const { return rep_->type; }
bool Value::IsNull() const { return rep_->state == State::kNull; }
bool Value::IsUnknown() const { return rep_->state == State::kUnknown; }

// Null counts as wholly known; primitives have no elements or members, so the loops do nothing for
// them.
bool Value::IsWhollyKnown() const {
  if (IsUnknown()) return false;
  if (IsNull()) return true;
  for (const auto& e : Elements())
    if (!e.IsWhollyKnown()) return false;
  for (const auto& [_, m] : Members())
    if (!m.IsWhollyKnown()) return false;
  return true;
}

// When the payload is not a string (null, unknown or another kind) a shared empty string is
// returned; AsNumber and AsBool likewise fall back to zero and false.
const std::string& Value::AsString() const {
  static const std::string empty;
  if (auto* s = std::get_if<std::string>(&rep_->data)) return *s;
  return empty;
}
const framework::Number& Value::AsNumber() const {
  static const framework::Number zero;
  if (auto* n = std::get_if<framework::Number>(&rep_->data)) return *n;
  return zero;
}
bool Value::AsBool() const {
  if (auto* b = std::get_if<bool>(&rep_->data)) return *b;
  return false;
}
const std::vector<Value>& Value::Elements() const {
  if (auto* v = std::get_if<std::vector<Value>>(&rep_->data)) return *v;
  return NoElems();
}
const std::map<std::string, Value>& Value::Members() const {
  if (auto* m = std::get_if<std::map<std::string, Value>>(&rep_->data)) return *m;
  return NoMembers();
}
// Present members win; a missing object attribute gets its declared type, and anything else gets
// the element type, so a map of number missing "k" yields Null(Number()), and non-collections
// yield null of dynamic type.
Value Value::Attr(const std::string& name) const {
  const auto& m = Members();
  auto it = m.find(name);
  if (it != m.end()) return it->second;
  if (type().kind() == Type::Kind::kObject) {
    auto t = type().attributes().find(name);
    if (t != type().attributes().end()) return Value::Null(t->second);
  }
  return Value::Null(type().element());
}
// Zero for primitives, null and unknown values, whose payload is neither a vector nor a map.
size_t Value::Length() const {
  if (auto* v = std::get_if<std::vector<Value>>(&rep_->data)) return v->size();
  if (auto* m = std::get_if<std::map<std::string, Value>>(&rep_->data)) return m->size();
  return 0;
}

// State and type must match before content, so unlike Compare a type mismatch alone makes values
// unequal.
bool Value::Equals(const Value& o) const {
  if (rep_ == o.rep_) return true;
  if (rep_->state != o.rep_->state) return false;
  if (!(type() == o.type())) return false;
  return Compare(o) == 0;
}

namespace {
// Ranks follow the declaration order of Type::Kind.
int KindRank(const Value& v) { return static_cast<int>(v.type().kind()); }
}  // namespace

// Ordering is by state, then kind rank, then content, with type JSON text as the final tiebreak,
// so values of different types never compare 0 unless their types are equal.
int Value::Compare(const Value& o) const {
  if (rep_ == o.rep_) return 0;
  if (rep_->state != o.rep_->state) return rep_->state < o.rep_->state ? -1 : 1;
  if (KindRank(*this) != KindRank(o)) return KindRank(*this) < KindRank(o) ? -1 : 1;
  // Both sides share a state here; null or unknown values have no payload, so only their types can
  // differ.
  if (!IsKnown()) {
    if (type() == o.type()) return 0;
    return type().ToJSON().compare(o.type().ToJSON()) < 0 ? -1 : 1;
  }
  switch (type().kind()) {
    case Type::Kind::kString: {
      int c = AsString().compare(o.AsString());
      return c < 0 ? -1 : (c > 0 ? 1 : 0);
    }
    case Type::Kind::kNumber: return AsNumber().Compare(o.AsNumber());
    case Type::Kind::kBool: return AsBool() == o.AsBool() ? 0 : (AsBool() ? 1 : -1);
    case Type::Kind::kList:
    case Type::Kind::kSet:
    case Type::Kind::kTuple: {
      const auto& a = Elements();
      const auto& b = o.Elements();
      // Sequences compare element by element, then shorter first.
      for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
        if (int c = a[i].Compare(b[i])) return c;
      }
      if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
      if (!(type() == o.type())) return type().ToJSON().compare(o.type().ToJSON()) < 0 ? -1 : 1;
      return 0;
    }
    case Type::Kind::kMap:
    case Type::Kind::kObject: {
      const auto& a = Members();
      const auto& b = o.Members();
      auto ia = a.begin();
      auto ib = b.begin();
      // Members pair up in sorted key order; the first differing key or value decides.
      for (; ia != a.end() && ib != b.end(); ++ia, ++ib) {
        if (int c = ia->first.compare(ib->first)) return c < 0 ? -1 : 1;
        if (int c = ia->second.Compare(ib->second)) return c;
      }
      if (a.size() != b.size()) return a.size() < b.size() ? -1 : 1;
      if (!(type() == o.type())) return type().ToJSON().compare(o.type().ToJSON()) < 0 ? -1 : 1;
      return 0;
    }
    // A known value of dynamic kind has no payload to compare.
    case Type::Kind::kDynamic: return 0;
  }
  return 0;
}

std::string Value::Text() const {
  if (IsNull()) return "<null>";
  if (IsUnknown()) return "<unknown>";
  switch (type().kind()) {
    case Type::Kind::kString: return GoQuote(AsString());
    case Type::Kind::kNumber: {
      const auto& n = AsNumber();
      // Other numbers go through a double with %f, so Float(1.5) prints "1.500000".
      if (n.IsInt64()) return n.Text();
      char buf[64];
      std::snprintf(buf, sizeof buf, "%f", n.ToDouble());
      return buf;
    }
    case Type::Kind::kBool: return AsBool() ? "true" : "false";
    case Type::Kind::kList:
    case Type::Kind::kSet:
    case Type::Kind::kTuple: {
      std::string out = "[";
      bool first = true;
      for (const auto& e : Elements()) {
        if (!first) out += ',';
        first = false;
        out += e.Text();
      }
      return out + "]";
    }
    case Type::Kind::kMap:
    case Type::Kind::kObject: {
      std::string out = "{";
      bool first = true;
      for (const auto& [k, v] : Members()) {
        if (!first) out += ',';
        first = false;
        out += GoQuote(k) + ":" + v.Text();
      }
      return out + "}";
    }
    // A known dynamic value has no payload to print.
    case Type::Kind::kDynamic: return "<null>";
  }
  return "";
}

Value Value::WithType(Type t) const {
  // Copies the Rep, whose nested Values share their own reps, and swaps the type; the original
  // value is untouched.
  auto r = std::make_shared<Rep>(*rep_);
  r->type = std::move(t);
  return Value(std::move(r));
}

// ---------------------------------------------------------------- text helpers

namespace {

// Go's strconv.IsPrint: letters, marks, numbers, punctuation, symbols and the
// ASCII space; every other character is escaped by GoQuote.
bool IsPrintable(char32_t cp) {
  if (cp == ' ') return true;
  // The general-category mask selects letters, marks, numbers, punctuation and symbols, so
  // controls, format characters and spaces other than U+0020 fail.
  const auto mask = U_GET_GC_MASK(static_cast<UChar32>(cp));
  return (mask & (U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK | U_GC_P_MASK | U_GC_S_MASK)) != 0;
}

// Decodes one UTF-8 sequence at s[i]; returns its length, or 0 when invalid.
size_t DecodeUTF8(std::string_view s, size_t i, char32_t& cp) {
  uint32_t c = 0;
  // The length check comes first so Decode only ever sees a valid sequence.
  size_t n = json::utf8::ValidSequenceLength(s.substr(i));
  if (n == 0) return 0;
  json::utf8::Decode(s.substr(i), &c);
  cp = c;
  return n;
}

}  // namespace

std::string GoQuote(std::string_view s) {
  std::string out = "\"";
  char buf[16];
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = DecodeUTF8(s, i, cp);
    // Each invalid byte is escaped alone and the scan moves one byte on to resynchronise: "\xff"
    // becomes "\xff" in escaped form.
    if (n == 0) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned char>(s[i]));
      out += buf;
      ++i;
      continue;
    }
    i += n;
    switch (cp) {
      case '"': out += "\\\""; continue;
      case '\\': out += "\\\\"; continue;
      case '\a': out += "\\a"; continue;
      case '\b': out += "\\b"; continue;
      case '\f': out += "\\f"; continue;
      case '\n': out += "\\n"; continue;
      case '\r': out += "\\r"; continue;
      case '\t': out += "\\t"; continue;
      case '\v': out += "\\v"; continue;
      default: break;
    }
    if (IsPrintable(cp)) {
      out.append(s.substr(i - n, n));
    } else if (cp < 0x80) {
      std::snprintf(buf, sizeof buf, "\\x%02x", static_cast<unsigned>(cp));
      out += buf;
    } else if (cp < 0x10000) {
      std::snprintf(buf, sizeof buf, "\\u%04x", static_cast<unsigned>(cp));
      out += buf;
    } else {
      std::snprintf(buf, sizeof buf, "\\U%08x", static_cast<unsigned>(cp));
      out += buf;
    }
  }
  return out + "\"";
}

bool ValidUTF8(std::string_view s) {
  // Stops at the first invalid sequence; empty input is valid.
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = DecodeUTF8(s, i, cp);
    if (n == 0) return false;
    i += n;
  }
  return true;
}

std::string ToValidUTF8(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size();) {
    char32_t cp;
    size_t n = DecodeUTF8(s, i, cp);
    // Each invalid byte gets its own three-byte U+FFFD, so two bad bytes become two replacement
    // characters.
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

}  // namespace framework
