// JSON encodings of values and types, on top of the project's JSON reader.

#include "base/json/node.h"
#include "base/json/writer.h"
#include "tfplugin/framework/codec.h"

namespace framework {

namespace {

// Expands a JSON number with an exponent into plain decimal text.
std::optional<Number> ParseJSONNumber(std::string_view text) {
  // With an exponent, the digits are shifted by hand so Number::Parse only ever sees plain decimal
  // text. Example "1.5e3": mantissa "1.5", exponent 3, digits "15", point 1+3=4, padded to "1500".
  // Example "-2.5e-3": point 1-3=-2, so digits become "0025", point 0, giving "-0.0025".
  size_t e = text.find_first_of("eE");
  if (e == std::string_view::npos) return Number::Parse(text);
  std::string mant(text.substr(0, e));
  long exp = 0;
  // An empty, non-numeric or out-of-range exponent, as in "1e", makes stol throw, and the number
  // is rejected.
  try {
    exp = std::stol(std::string(text.substr(e + 1)));
  } catch (...) {
    return std::nullopt;
  }
  // This bound caps how many zeros the shift below can add, so "1e999999" never builds a huge
  // string.
  if (exp > 4096 || exp < -4096) return std::nullopt;
  bool neg = !mant.empty() && mant[0] == '-';
  if (!mant.empty() && (mant[0] == '-' || mant[0] == '+')) mant.erase(0, 1);
  size_t dot = mant.find('.');
  std::string digits = mant;
  // point is the index in digits where the decimal point sits. With no dot it sits after the last
  // digit.
  long point = static_cast<long>(mant.size());
  if (dot != std::string::npos) {
    digits = mant.substr(0, dot) + mant.substr(dot + 1);
    point = static_cast<long>(dot);
  }
  point += exp;
  if (point <= 0) {
    digits = std::string(static_cast<size_t>(-point), '0') + digits;
    point = 0;
  } else if (point > static_cast<long>(digits.size())) {
    digits += std::string(static_cast<size_t>(point) - digits.size(), '0');
  }
  std::string out = (neg ? "-" : "") + digits.substr(0, static_cast<size_t>(point));
  // When point is 0 the integer part is empty, so a "0" is put before the fraction.
  if (out.empty() || out == "-") out += "0";
  // A fraction is added only when digits remain past the point, so "1500" gets no trailing ".".
  if (static_cast<size_t>(point) < digits.size()) out += "." + digits.substr(static_cast<size_t>(point));
  return Number::Parse(out);
}

base::Error TypeFromNode(const json::Node& n, Type* out, int depth) {
  // Type nesting is cut off at 64 levels, which bounds this recursion.
  if (depth > 64) return base::Error::New("type JSON nested too deeply");
  if (n.is_string()) {
    const auto& s = n.string_value();
    if (s == "string") *out = Type::String();
    else if (s == "number") *out = Type::Number();
    else if (s == "bool") *out = Type::Bool();
    else if (s == "dynamic") *out = Type::Dynamic();
    else return base::Error::New("invalid type JSON: unknown primitive type \"" + s + "\"");
    return {};
  }
  if (!n.is_array() || n.items().empty() || !n.items()[0].is_string()) {
    return base::Error::New("invalid type JSON: a type name or array expected");
  }
  const auto& kind = n.items()[0].string_value();
  const auto& items = n.items();
  // A collection type is exactly ["kind", element], for example ["list","number"]. Any other
  // length is an error.
  if (kind == "list" || kind == "set" || kind == "map") {
    if (items.size() != 2) return base::Error::New("invalid type JSON: " + kind + " takes one element type");
    Type e;
    if (auto err = TypeFromNode(items[1], &e, depth + 1); !err.ok()) return err;
    *out = kind == "list" ? Type::List(e) : kind == "set" ? Type::Set(e) : Type::Map(e);
    return {};
  }
  if (kind == "object") {
    if (items.size() != 2 && items.size() != 3) return base::Error::New("invalid type JSON: malformed object type");
    if (!items[1].is_object()) return base::Error::New("invalid type JSON: object attributes expected");
    std::map<std::string, Type> attrs;
    for (const auto& m : items[1].members()) {
      Type t;
      if (auto err = TypeFromNode(m.value, &t, depth + 1); !err.ok()) return err;
      // insert_or_assign means a repeated attribute name keeps its later type.
      attrs.insert_or_assign(m.key, t);
    }
    std::set<std::string> optional;
    if (items.size() == 3) {
      if (!items[2].is_array()) return base::Error::New("invalid type JSON: optional attribute names expected");
      for (const auto& o : items[2].items()) {
        // The optional list may only name attributes declared in the same object type. A name
        // listed twice collapses in the set.
        if (!o.is_string() || !attrs.count(o.string_value())) {
          return base::Error::New("invalid type JSON: bad optional attribute name");
        }
        optional.insert(o.string_value());
      }
    }
    *out = Type::Object(std::move(attrs), std::move(optional));
    return {};
  }
  if (kind == "tuple") {
    if (items.size() != 2 || !items[1].is_array()) return base::Error::New("invalid type JSON: malformed tuple type");
    std::vector<Type> elems;
    for (const auto& e : items[1].items()) {
      Type t;
      if (auto err = TypeFromNode(e, &t, depth + 1); !err.ok()) return err;
      elems.push_back(t);
    }
    *out = Type::Tuple(std::move(elems));
    return {};
  }
  return base::Error::New("invalid type JSON: unknown type kind \"" + kind + "\"");
}

base::Error ValueFromNode(const json::Node& n, const Type& t, bool ignore_unknown, Value* out, int depth) {
  // Values may nest deeper than types (128 levels). The type embedded in a dynamic value starts
  // its own count at 0.
  if (depth > 128) return base::Error::New("JSON value nested too deeply");
  // JSON null is accepted for every type, dynamic included, and yields a null of the expected
  // type.
  if (n.is_null()) {
    *out = Value::Null(t);
    return {};
  }
  switch (t.kind()) {
    case Type::Kind::kDynamic: {
      const json::Node* tv = n.Find("type");
      const json::Node* vv = n.Find("value");
      // A dynamic value must be {"value":...,"type":...} with no other members, the same shape
      // AppendValue writes. Its value is then decoded against the type it names.
      if (!n.is_object() || !tv || !vv || n.members().size() != 2) {
        return base::Error::New("a dynamic value needs exactly the members \"value\" and \"type\"");
      }
      Type real;
      if (auto err = TypeFromNode(*tv, &real, 0); !err.ok()) return err;
      return ValueFromNode(*vv, real, ignore_unknown, out, depth + 1);
    }
    case Type::Kind::kString:
      if (n.is_string()) *out = Value::String(n.string_value());
      else if (n.is_number() || n.is_bool()) *out = Value::String(std::string(n.raw()));
      else return base::Error::New("string expected");
      return {};
    case Type::Kind::kNumber: {
      std::string_view text;
      if (n.is_number()) text = n.number_text();
      else if (n.is_string()) text = n.string_value();
      else return base::Error::New("number expected");
      auto num = ParseJSONNumber(text);
      if (!num) return base::Error::New("malformed number");
      *out = Value::NumberVal(*num);
      return {};
    }
    case Type::Kind::kBool:
      if (n.is_bool()) {
        *out = Value::Bool(n.bool_value());
        return {};
      }
      if (n.is_string()) {
        const auto& s = n.string_value();
        // Only these four spellings are accepted. "TRUE" or "yes" falls through to the error.
        if (s == "true" || s == "1") {
          *out = Value::Bool(true);
          return {};
        }
        if (s == "false" || s == "0") {
          *out = Value::Bool(false);
          return {};
        }
      }
      return base::Error::New("bool expected");
    case Type::Kind::kList:
    case Type::Kind::kSet:
    case Type::Kind::kTuple: {
      if (!n.is_array()) return base::Error::New("array expected");
      std::vector<Value> elems;
      const auto& ts = t.tuple_elements();
      // Only a tuple checks its length, and its element types come by position. Lists and sets use
      // one element type for every item.
      if (t.kind() == Type::Kind::kTuple && ts.size() != n.items().size()) {
        return base::Error::New("wrong tuple length");
      }
      for (size_t i = 0; i < n.items().size(); ++i) {
        Value e;
        const Type& et = t.kind() == Type::Kind::kTuple ? ts[i] : t.element();
        if (auto err = ValueFromNode(n.items()[i], et, ignore_unknown, &e, depth + 1); !err.ok()) return err;
        elems.push_back(std::move(e));
      }
      if (t.kind() == Type::Kind::kList) *out = Value::List(t.element(), std::move(elems));
      else if (t.kind() == Type::Kind::kSet) *out = Value::Set(t.element(), std::move(elems));
      else *out = Value::Tuple(std::move(elems)).WithType(t);
      return {};
    }
    case Type::Kind::kMap: {
      if (!n.is_object()) return base::Error::New("object expected");
      std::map<std::string, Value> elems;
      for (const auto& m : n.members()) {
        Value e;
        if (auto err = ValueFromNode(m.value, t.element(), ignore_unknown, &e, depth + 1); !err.ok()) return err;
        // If a key appears twice in the node, insert_or_assign keeps the later value.
        elems.insert_or_assign(m.key, std::move(e));
      }
      *out = Value::Map(t.element(), std::move(elems));
      return {};
    }
    case Type::Kind::kObject: {
      if (!n.is_object()) return base::Error::New("object expected");
      std::map<std::string, Value> attrs;
      for (const auto& m : n.members()) {
        auto it = t.attributes().find(m.key);
        if (it == t.attributes().end()) {
          // Members the type lacks are dropped only when the caller asked for it; otherwise the
          // first one is an error.
          if (ignore_unknown) continue;
          return base::Error::New("unsupported attribute \"" + m.key + "\"");
        }
        Value e;
        if (auto err = ValueFromNode(m.value, it->second, ignore_unknown, &e, depth + 1); !err.ok()) {
          // Only attribute errors gain a prefix, so a deep fault reads as attribute "a": attribute
          // "b": string expected. List, set, tuple and map positions add nothing to the path.
          return base::Error::Wrap("attribute \"" + m.key + "\": %w", err);
        }
        attrs.insert_or_assign(m.key, std::move(e));
      }
      *out = Value::Object(t, std::move(attrs));
      return {};
    }
  }
  return base::Error::New("unsupported type");
}

void AppendString(std::string& out, std::string_view s) { json::WriteString(&out, s); }

base::Error AppendValue(std::string& out, const Value& v, const Type& t) {
  // A concrete value in a dynamic slot is wrapped, value before type, and written against its own
  // type. This check comes before the unknown check, and the recursive call still rejects an
  // unknown.
  if (t.IsDynamic() && !v.type().IsDynamic()) {
    out += "{\"value\":";
    if (auto err = AppendValue(out, v, v.type()); !err.ok()) return err;
    out += ",\"type\":" + v.type().ToJSON() + "}";
    return {};
  }
  if (v.IsUnknown()) return base::Error::New("an unknown value cannot be written as JSON");
  if (v.IsNull()) {
    out += "null";
    return {};
  }
  switch (t.kind()) {
    case Type::Kind::kString: AppendString(out, v.AsString()); return {};
    case Type::Kind::kNumber: {
      std::string text = v.AsNumber().Text();
      // Infinities have no JSON form. Any other Text() output is written unchanged.
      if (text == "+Inf" || text == "-Inf") return base::Error::New("an infinite number cannot be written as JSON");
      out += text;
      return {};
    }
    case Type::Kind::kBool: out += v.AsBool() ? "true" : "false"; return {};
    case Type::Kind::kList:
    case Type::Kind::kSet:
    case Type::Kind::kTuple: {
      out += '[';
      const auto& ts = t.tuple_elements();
      for (size_t i = 0; i < v.Elements().size(); ++i) {
        if (i) out += ',';
        const Type& et = t.kind() == Type::Kind::kTuple && i < ts.size() ? ts[i] : t.element();
        if (auto err = AppendValue(out, v.Elements()[i], et); !err.ok()) return err;
      }
      out += ']';
      return {};
    }
    case Type::Kind::kMap:
    case Type::Kind::kObject: {
      out += '{';
      bool first = true;
      if (t.kind() == Type::Kind::kObject) {
        // Objects are written from the type's attribute map in its key order. So every declared
        // attribute is written, and attributes the type lacks never are.
        for (const auto& [name, at] : t.attributes()) {
          if (!first) out += ',';
          first = false;
          AppendString(out, name);
          out += ':';
          if (auto err = AppendValue(out, v.Attr(name), at); !err.ok()) return err;
        }
      } else {
        // Maps, unlike objects, are written from the value's own members.
        for (const auto& [k, e] : v.Members()) {
          if (!first) out += ',';
          first = false;
          AppendString(out, k);
          out += ':';
          if (auto err = AppendValue(out, e, t.element()); !err.ok()) return err;
        }
      }
      out += '}';
      return {};
    }
    // Reached when both the slot and the value's type are dynamic and the value is neither null
    // nor unknown. Such a value is written as null.
    case Type::Kind::kDynamic: out += "null"; return {};
  }
  return {};
}

}  // namespace

base::Error EncodeJSON(const Value& v, const Type& t, std::string* out) {
  // Building into a local string leaves *out untouched when encoding fails partway.
  std::string s;
  if (auto err = AppendValue(s, v, t); !err.ok()) return err;
  *out = std::move(s);
  return {};
}

base::Error DecodeJSON(std::string_view data, const Type& t, Value* out, bool ignore_unknown_attributes) {
  json::Node root;
  // Parse errors are returned unwrapped here, while ParseTypeJSON adds its prefix.
  if (auto err = json::Parse(data, &root); !err.ok()) return err;
  return ValueFromNode(root, t, ignore_unknown_attributes, out, 0);
}

base::Error ParseTypeJSON(std::string_view data, Type* out) {
  json::Node root;
  // The prefix makes a syntax error read the same as the structural errors from TypeFromNode.
  if (auto err = json::Parse(data, &root); !err.ok()) return base::Error::Wrap("invalid type JSON: %w", err);
  return TypeFromNode(root, out, 0);
}

}  // namespace framework
