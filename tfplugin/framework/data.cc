/*
 * Converts generic Values to and from the typed wrappers for string, int64, float64 and bool,
 * turning null and unknown into each wrapper's own null and unknown states. ConformValue fits a
 * value to a target type, recursing into collections. ModelWriter::Put and Data::SetAttribute both
 * run it before storing, so a value that does not fit becomes an attribute error diagnostic and is
 * never stored. ReadFailed and ModelReader::Fail turn conversion errors into diagnostics at the
 * attribute's path. The remaining helpers flatten collections into vectors and build sets and
 * lists from vectors.
 */
#include "tfplugin/framework/data.h"

#include <cctype>

namespace framework {

namespace {
// Lower-cases byte by byte for use inside error texts; the unsigned char cast keeps tolower
// defined for bytes above 0x7f.
std::string Lower(const std::string& s) {
  std::string out = s;
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}
// Builds the kind-mismatch text for ToTyped, naming the expected kind and v's own type.
std::string Mismatch(const Value& v, const char* want) {
  return "Expected a " + std::string(want) + " value, got a value of type " + v.type().FriendlyName() + ".";
}
}  // namespace

// A dynamic-typed value passes the kind check. Null and unknown become the wrapper's null and
// unknown, and only a known value is read with AsString. On false, err is set and out is left as
// it was.
bool ToTyped(const Value& v, types::String* out, std::string* err) {
  if (!v.type().IsDynamic() && v.type().kind() != Type::Kind::kString) {
    *err = Mismatch(v, "string");
    return false;
  }
  if (v.IsNull()) *out = types::String::Null();
  else if (v.IsUnknown()) *out = types::String::Unknown();
  else *out = types::StringValue(v.AsString());
  return true;
}

// Known numbers must be whole and within int64. 1.5 fails as not an integer, while an integral
// value past 9223372036854775807 fails as not representable.
bool ToTyped(const Value& v, types::Int64* out, std::string* err) {
  if (!v.type().IsDynamic() && v.type().kind() != Type::Kind::kNumber) {
    *err = Mismatch(v, "number");
    return false;
  }
  if (v.IsNull()) {
    *out = types::Int64::Null();
    return true;
  }
  if (v.IsUnknown()) {
    *out = types::Int64::Unknown();
    return true;
  }
  const Number& n = v.AsNumber();
  if (!n.IsIntegral()) {
    *err = "Value " + n.Text() + " is not an integer.";
    return false;
  }
  auto i = n.ToInt64();
  if (!i) {
    *err = "Value " + n.Text() + " cannot be represented as a 64-bit integer.";
    return false;
  }
  *out = types::Int64Value(*i);
  return true;
}

bool ToTyped(const Value& v, types::Float64* out, std::string* err) {
  if (!v.type().IsDynamic() && v.type().kind() != Type::Kind::kNumber) {
    *err = Mismatch(v, "number");
    return false;
  }
  if (v.IsNull()) *out = types::Float64::Null();
  else if (v.IsUnknown()) *out = types::Float64::Unknown();
  else *out = types::Float64Value(v.AsNumber().ToDouble());
  return true;
}

bool ToTyped(const Value& v, types::Bool* out, std::string* err) {
  if (!v.type().IsDynamic() && v.type().kind() != Type::Kind::kBool) {
    *err = Mismatch(v, "bool");
    return false;
  }
  if (v.IsNull()) *out = types::Bool::Null();
  else if (v.IsUnknown()) *out = types::Bool::Unknown();
  else *out = types::BoolValue(v.AsBool());
  return true;
}

// Copies v as it is; this overload never fails and never writes err.
bool ToTyped(const Value& v, Value* out, std::string*) {
  *out = v;
  return true;
}

Value FromTyped(const types::String& v) {
  if (v.IsNull()) return Value::Null(Type::String());
  if (v.IsUnknown()) return Value::Unknown(Type::String());
  return Value::String(v.ValueString());
}
// Produces Type::Number values, as the Float64 overload does, so both typed numbers end up in the
// same Value kind.
Value FromTyped(const types::Int64& v) {
  if (v.IsNull()) return Value::Null(Type::Number());
  if (v.IsUnknown()) return Value::Unknown(Type::Number());
  return Value::Int(v.ValueInt64());
}
Value FromTyped(const types::Float64& v) {
  if (v.IsNull()) return Value::Null(Type::Number());
  if (v.IsUnknown()) return Value::Unknown(Type::Number());
  return Value::Float(v.ValueFloat64());
}
Value FromTyped(const types::Bool& v) {
  if (v.IsNull()) return Value::Null(Type::Bool());
  if (v.IsUnknown()) return Value::Unknown(Type::Bool());
  return Value::Bool(v.ValueBool());
}

// Returns v retyped to t, or nullopt when it cannot fit. A dynamic target or an equal type returns
// v unchanged. Null and unknown take t when their own type is dynamic or of t's kind, so a dynamic
// null conformed to set(string) becomes a null set(string). Otherwise the kinds must match, and
// lists, sets, maps and objects are conformed element by element; other kinds give nullopt.
std::optional<Value> ConformValue(const Value& v, const Type& t) {
  if (t.IsDynamic() || v.type() == t) return v;
  if (v.IsNull() && (v.type().IsDynamic() || v.type().kind() == t.kind())) return Value::Null(t);
  if (v.IsUnknown() && (v.type().IsDynamic() || v.type().kind() == t.kind())) return Value::Unknown(t);
  if (v.type().kind() != t.kind()) return std::nullopt;
  switch (t.kind()) {
    case Type::Kind::kList:
    case Type::Kind::kSet: {
      std::vector<Value> elems;
      for (const auto& e : v.Elements()) {
        std::optional<Value> c = ConformValue(e, t.element());
        if (!c) return std::nullopt;
        elems.push_back(std::move(*c));
      }
      return t.kind() == Type::Kind::kList ? Value::List(t.element(), std::move(elems))
                                           : Value::Set(t.element(), std::move(elems));
    }
    case Type::Kind::kMap: {
      std::map<std::string, Value> elems;
      for (const auto& [k, e] : v.Members()) {
        std::optional<Value> c = ConformValue(e, t.element());
        if (!c) return std::nullopt;
        elems.emplace(k, std::move(*c));
      }
      return Value::Map(t.element(), std::move(elems));
    }
    case Type::Kind::kObject: {
      std::map<std::string, Value> attrs;
      // Every member of v must be an attribute of t; attributes of t that v lacks are not added
      // here.
      for (const auto& [k, e] : v.Members()) {
        auto it = t.attributes().find(k);
        if (it == t.attributes().end()) return std::nullopt;
        std::optional<Value> c = ConformValue(e, it->second);
        if (!c) return std::nullopt;
        attrs.emplace(k, std::move(*c));
      }
      return Value::Object(t, std::move(attrs));
    }
    default: return std::nullopt;
  }
}

// Reports err against the attribute name under base_, adding it to diags_.
void ModelReader::Fail(const char* name, const std::string& err) {
  diags_.AddAttributeError(base_.AtName(name), "Value Conversion Error",
                           "An unexpected error was encountered trying to build a value. This is always an error in "
                           "the provider. Please report the following to the provider developer:\n\n" +
                               err);
}

// A name missing from type_, or a value that does not fit its attribute, adds an error and leaves
// members_ unchanged. With what_ "State", the summary reads "State Write Error" and the detail
// speaks of "the state".
void ModelWriter::Put(const char* name, const Value& v) {
  auto it = type_.attributes().find(name);
  std::optional<Value> c;
  if (it != type_.attributes().end()) c = ConformValue(v, it->second);
  if (!c) {
    diags_.AddAttributeError(base_.AtName(name), what_ + " Write Error",
                             "An unexpected error was encountered trying to write the " + Lower(what_) +
                                 ". This is always an error in the provider. Please report the following to the "
                                 "provider developer:\n\nthe value does not fit attribute \"" +
                                 name + "\"");
    return;
  }
  members_[name] = std::move(*c);
}

void Data::SetAttribute(const Path& p, const Value& v, Diagnostics& diags) {
  // The type at p is found by walking p over a null of the whole value type, so it is known even
  // where value_ holds nothing along p.
  Value target = p.Walk(Value::Null(ValueType()));
  std::optional<Value> c = ConformValue(v, target.type());
  // Works on a copy, so value_ is replaced only when both conforming and SetAtPath succeed, and a
  // failed write leaves it untouched. A null or dynamic root is first replaced by a null of
  // ValueType().
  Value root = value_;
  if (root.IsNull() || root.type().IsDynamic()) root = Value::Null(ValueType());
  if (!c || !SetAtPath(root, p, *c)) {
    diags.AddAttributeError(p, what_ + " Write Error",
                            "An unexpected error was encountered trying to write an attribute to the " + Lower(what_) +
                                ". This is always an error in the provider. Please report the following to the "
                                "provider developer:\n\nthe value of type " +
                                v.type().FriendlyName() + " does not fit the attribute's type " +
                                target.type().FriendlyName());
    return;
  }
  value_ = root;
}

void Data::ReadFailed(const Path& p, const std::string& err, Diagnostics& diags) const {
  diags.AddAttributeError(p, what_ + " Read Error",
                          "An unexpected error was encountered trying to read an attribute from the " + Lower(what_) +
                              ". This is always an error in the provider. Please report the following to the provider "
                              "developer:\n\n" +
                              err);
}

// Elements that are not known are left out, so the result can be shorter than the collection and
// positions need not line up.
std::vector<std::string> ToStrings(const Value& collection) {
  std::vector<std::string> out;
  for (const auto& e : collection.Elements()) {
    if (e.IsKnown()) out.push_back(e.AsString());
  }
  return out;
}

// Also leaves out numbers for which ToInt64 gives no value.
std::vector<int64_t> ToInt64s(const Value& collection) {
  std::vector<int64_t> out;
  for (const auto& e : collection.Elements()) {
    if (e.IsKnown() && e.AsNumber().ToInt64()) out.push_back(*e.AsNumber().ToInt64());
  }
  return out;
}

// Adds the items in vector order; any handling of duplicates is up to Value::Set.
Value StringSet(const std::vector<std::string>& items) {
  std::vector<Value> elems;
  for (const auto& s : items) elems.push_back(Value::String(s));
  return Value::Set(Type::String(), std::move(elems));
}
Value StringList(const std::vector<std::string>& items) {
  std::vector<Value> elems;
  for (const auto& s : items) elems.push_back(Value::String(s));
  return Value::List(Type::String(), std::move(elems));
}
Value Int64Set(const std::vector<int64_t>& items) {
  std::vector<Value> elems;
  for (int64_t i : items) elems.push_back(Value::Int(i));
  return Value::Set(Type::Number(), std::move(elems));
}

}  // namespace framework
