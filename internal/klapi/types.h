// Shared pieces of the API records: the base of the enumerations, the plain
// record MeteredPrice, and the coding helpers that the generated records
// call for each member (presence rules, fixed error texts).
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "base/error.h"
#include "base/json/json.h"

namespace klapi {

// The undeclared members of a response record, by member name.
using PropertyMap = std::map<std::string, json::Value, std::less<>>;

// Base of every API enumeration: a text of its own type that may hold any
// text. Each enumeration is a distinct class with its own Valid() and
// comparison, so two enumerations never compare with each other.
class EnumText {
 public:
  const std::string& str() const { return text_; }
  bool empty() const { return text_.empty(); }

 protected:
  EnumText() = default;
  explicit EnumText(std::string text) : text_(std::move(text)) {}
  ~EnumText() = default;
  // True when the held text is one of `values`, byte for byte.
  bool OneOf(const std::string_view* values, size_t n) const;

  std::string text_;
};

template <class E>
concept ApiEnum = std::is_base_of_v<EnumText, E>;

// The value of one entry of a pricing's `metered` map. A plain record: its
// members are matched without regard to letter case and any other member is
// dropped.
struct MeteredPrice {
  std::optional<double> Hourly;
  std::optional<double> Monthly;
  friend bool operator==(const MeteredPrice&, const MeteredPrice&) = default;
};

namespace codec {

// The fixed error texts, wrapping their cause:
// "error reading '<key>': <cause>", "error marshaling '<key>': <cause>",
// "error unmarshaling field <key>: <cause>".
base::Error ReadError(std::string_view key, const base::Error& cause);
base::Error MarshalError(std::string_view key, const base::Error& cause);
base::Error UnmarshalFieldError(std::string_view key, const base::Error& cause);

// Parses the input of a record's UnmarshalJSON: one JSON value that must be
// an object or null; otherwise the reader's error, unwrapped.
base::Error ParseRecord(std::string_view data, json::Node* out);

// Walks the members of one object in declared order; what is not taken
// becomes the undeclared members.
class Members {
 public:
  // Fails (reader's error) when the node is neither an object nor null.
  explicit Members(const json::Node& node);
  base::Error status() const { return status_; }
  // True for JSON null: nothing is decoded and the record stays unchanged.
  bool null() const { return node_.is_null(); }
  // The member with exactly this key, marked as taken; null when absent.
  const json::Node* Take(std::string_view key);
  // Replaces *props with the members not taken, when there are any.
  base::Error Rest(std::optional<PropertyMap>* props) const;

 private:
  const json::Node& node_;
  base::Error status_;
  std::vector<bool> taken_;
};

// Reading one present, non-null value by kind.
base::Error Read(const json::Node& n, std::string* out);
base::Error Read(const json::Node& n, int64_t* out);
base::Error Read(const json::Node& n, double* out);
base::Error Read(const json::Node& n, bool* out);
base::Error Read(const json::Node& n, json::DateTime* out);
base::Error Read(const json::Node& n, MeteredPrice* out);
base::Error ReadEnumText(const json::Node& n, std::string* out);

template <ApiEnum E>
base::Error Read(const json::Node& n, E* out) {
  std::string s;
  if (auto e = ReadEnumText(n, &s); !e.ok()) return e;
  *out = E(std::move(s));
  return {};
}

template <class R>
  requires requires(R r, const json::Node& n) { r.UnmarshalJSONNode(n); }
base::Error Read(const json::Node& n, R* out) {
  return out->UnmarshalJSONNode(n);
}

base::Error ExpectArray(const json::Node& n);
base::Error ExpectObject(const json::Node& n);

template <class T>
base::Error Read(const json::Node& n, std::vector<T>* out) {
  if (auto e = ExpectArray(n); !e.ok()) return e;
  std::vector<T> v(n.items().size());
  for (size_t i = 0; i < v.size(); ++i) {
    const json::Node& item = n.items()[i];
    if (item.is_null()) continue;  // a null element is a fresh element
    if (auto e = Read(item, &v[i]); !e.ok()) return e;
  }
  *out = std::move(v);
  return {};
}

template <class T>
base::Error Read(const json::Node& n, std::map<std::string, T>* out) {
  if (auto e = ExpectObject(n); !e.ok()) return e;
  std::map<std::string, T> m;
  for (const json::Member& mem : n.members()) {
    T v{};
    if (!mem.value.is_null()) {
      if (auto e = Read(mem.value, &v); !e.ok()) return e;
    }
    m.insert_or_assign(mem.key, std::move(v));
  }
  *out = std::move(m);
  return {};
}

// Presence: a required member keeps its value on JSON null; a nullable or
// optional one loses it.
template <class T>
base::Error ReadRequired(const json::Node& n, T* out) {
  if (n.is_null()) return {};
  return Read(n, out);
}

template <class T>
base::Error ReadOptional(const json::Node& n, std::optional<T>* out) {
  if (n.is_null()) {
    out->reset();
    return {};
  }
  T v{};
  if (auto e = Read(n, &v); !e.ok()) return e;
  *out = std::move(v);
  return {};
}

// Writing one value by kind, appended to *out.
void Write(std::string* out, const std::string& v);
void Write(std::string* out, int64_t v);
base::Error Write(std::string* out, double v);
void Write(std::string* out, bool v);
base::Error Write(std::string* out, const json::DateTime& v);
base::Error Write(std::string* out, const json::Value& v);
base::Error Write(std::string* out, const MeteredPrice& v);
void Write(std::string* out, const EnumText& v);

template <class R>
  requires requires(const R r, std::string* s) { r.MarshalJSON(s); }
base::Error Write(std::string* out, const R& v) {
  std::string s;
  if (auto e = v.MarshalJSON(&s); !e.ok()) return e;
  out->append(s);
  return {};
}

template <class T>
base::Error Write(std::string* out, const std::vector<T>& v);
template <class T>
base::Error Write(std::string* out, const std::map<std::string, T>& v);

// Writes a value whatever its writer returns (some kinds cannot fail).
template <class T>
base::Error WriteAny(std::string* out, const T& v) {
  if constexpr (std::is_void_v<decltype(Write(out, v))>) {
    Write(out, v);
    return {};
  } else {
    return Write(out, v);
  }
}

template <class T>
base::Error Write(std::string* out, const std::vector<T>& v) {
  out->push_back('[');
  for (size_t i = 0; i < v.size(); ++i) {
    if (i > 0) out->push_back(',');
    if (auto e = WriteAny(out, v[i]); !e.ok()) return e;
  }
  out->push_back(']');
  return {};
}

template <class T>
base::Error Write(std::string* out, const std::map<std::string, T>& v) {
  out->push_back('{');
  bool first = true;
  for (const auto& [k, val] : v) {
    if (!first) out->push_back(',');
    first = false;
    json::WriteString(out, k);
    out->push_back(':');
    if (auto e = WriteAny(out, val); !e.ok()) return e;
  }
  out->push_back('}');
  return {};
}

// The members of a response record being written: texts by key, written
// sorted at the end, undeclared members replacing declared ones.
class Fields {
 public:
  template <class T>
  base::Error Required(std::string_view key, const T& v) {
    std::string s;
    if (auto e = WriteAny(&s, v); !e.ok()) return MarshalError(key, e);
    fields_.insert_or_assign(std::string(key), std::move(s));
    return {};
  }
  template <class T>
  base::Error Nullable(std::string_view key, const std::optional<T>& v) {
    if (!v) {
      fields_.insert_or_assign(std::string(key), "null");
      return {};
    }
    return Required(key, *v);
  }
  template <class T>
  base::Error Optional(std::string_view key, const std::optional<T>& v) {
    if (!v) return {};
    return Required(key, *v);
  }
  base::Error Finish(const std::optional<PropertyMap>& props, std::string* out);

 private:
  std::map<std::string, std::string> fields_;
};

// The members of a request body, written in declared (alphabetical) order.
class BodyWriter {
 public:
  BodyWriter() { out_.push_back('{'); }
  template <class T>
  base::Error Required(std::string_view key, const T& v) {
    Key(key);
    return WriteAny(&out_, v);
  }
  template <class T>
  base::Error Nullable(std::string_view key, const std::optional<T>& v) {
    if (!v) {
      Key(key);
      out_.append("null");
      return {};
    }
    return Required(key, *v);
  }
  template <class T>
  base::Error Optional(std::string_view key, const std::optional<T>& v) {
    if (!v) return {};
    return Required(key, *v);
  }
  void Finish(std::string* out) {
    out_.push_back('}');
    *out = std::move(out_);
  }

 private:
  void Key(std::string_view key);
  std::string out_;
  bool first_ = true;
};

std::optional<json::Value> GetProp(const std::optional<PropertyMap>& props, std::string_view name);
void SetProp(std::optional<PropertyMap>* props, std::string name, json::Value value);

}  // namespace codec
}  // namespace klapi
