/*
 * Holds the non-template half of the record codec that generated records call for each member.
 * Decoding builds a Members over a parsed node, takes each declared key in turn, then hands the
 * untaken members to Rest, which turns them into the undeclared PropertyMap. Values are read by
 * the Read overloads, and a failure is wrapped in one of the fixed prefixed error texts. Encoding
 * collects each declared member's text in Fields by key, and Finish overlays the undeclared
 * members and writes them all sorted. Request bodies instead go through BodyWriter in the order
 * members are added.
 */
#include "internal/klapi/types.h"

#include <memory>

namespace klapi {

// Compares byte for byte against each candidate in turn; with n of zero it returns false.
bool EnumText::OneOf(const std::string_view* values, size_t n) const {
  for (size_t i = 0; i < n; ++i) {
    if (text_ == values[i]) return true;
  }
  return false;
}

namespace codec {

namespace {

// An error text made of a fixed prefix and the text of its cause, which stays
// reachable. The prefix may hold any member name from the input, so it is
// never used as a format.
class PrefixedError final : public base::ErrorDetail {
 public:
  PrefixedError(std::string prefix, base::Error cause) : prefix_(std::move(prefix)), cause_(std::move(cause)) {}
  // The cause's text is fetched each time Message is asked, not stored, so the prefix always sits
  // in front of whatever the cause reports then.
  std::string Message() const override { return prefix_ + cause_.Message(); }

 private:
  std::string prefix_;
  base::Error cause_;
};

base::Error Prefixed(std::string prefix, const base::Error& cause) {
  // The detail carries the prefixed text while the cause is also passed as the cause, so code
  // looking for a wrapped error still finds the original.
  return base::Error::WithCause(std::make_shared<PrefixedError>(std::move(prefix), cause), cause);
}

}  // namespace

base::Error ReadError(std::string_view key, const base::Error& cause) {
  return Prefixed("error reading '" + std::string(key) + "': ", cause);
}

base::Error MarshalError(std::string_view key, const base::Error& cause) {
  return Prefixed("error marshaling '" + std::string(key) + "': ", cause);
}

base::Error UnmarshalFieldError(std::string_view key, const base::Error& cause) {
  return Prefixed("error unmarshaling field " + std::string(key) + ": ", cause);
}

// Parse errors come back as the reader gave them. A null value passes with *out holding the null
// node, which Members treats as leaving the record unchanged; anything else must be an object.
base::Error ParseRecord(std::string_view data, json::Node* out) {
  if (auto e = json::Parse(data, out); !e.ok()) return e;
  if (out->is_null()) return {};
  return ExpectObject(*out);
}

// For null, status stays ok and taken_ stays empty; for a non-object, status_ holds the type error
// and taken_ also stays empty, which makes Rest a no-op in both cases.
Members::Members(const json::Node& node) : node_(node) {
  if (node.is_null()) return;
  status_ = ExpectObject(node);
  if (status_.ok()) taken_.assign(node.members().size(), false);
}

// Only the first member with the key is marked, so the later copies of a repeated key stay untaken
// and fall through to Rest as undeclared members.
const json::Node* Members::Take(std::string_view key) {
  const auto& members = node_.members();
  for (size_t i = 0; i < members.size(); ++i) {
    if (members[i].key == key) {
      taken_[i] = true;
      return &members[i].value;
    }
  }
  return nullptr;
}

// Example: members a, b and x with a and b taken yield a map holding only x; with every member
// taken the existing map is not touched.
base::Error Members::Rest(std::optional<PropertyMap>* props) const {
  bool any = false;
  for (bool t : taken_) any = any || !t;
  if (!any) return {};  // earlier undeclared members stay
  *props = PropertyMap();
  const auto& members = node_.members();
  for (size_t i = 0; i < members.size(); ++i) {
    if (taken_[i]) continue;
    json::Value v;
    if (auto e = json::Value::FromNode(members[i].value, &v); !e.ok()) {
      return UnmarshalFieldError(members[i].key, e);
    }
    (*props)->insert_or_assign(members[i].key, std::move(v));
  }
  return {};
}

base::Error Read(const json::Node& n, std::string* out) { return n.GetString(out); }
base::Error Read(const json::Node& n, int64_t* out) { return n.GetInt64(out); }
base::Error Read(const json::Node& n, double* out) { return n.GetDouble(out); }
base::Error Read(const json::Node& n, bool* out) { return n.GetBool(out); }
base::Error ReadEnumText(const json::Node& n, std::string* out) { return n.GetString(out); }

base::Error Read(const json::Node& n, json::DateTime* out) {
  std::string s;
  if (auto e = n.GetString(&s); !e.ok()) return e;
  // The parser's own error is dropped and replaced by a bad-value error at the node's input
  // offset.
  if (auto e = json::ParseDateTime(s, out); !e.ok()) {
    return json::MakeError(json::ErrorKind::kBadValue, n.offset(), "for RFC 3339 date-time");
  }
  return {};
}

base::Error Read(const json::Node& n, MeteredPrice* out) {
  if (auto e = ExpectObject(n); !e.ok()) return e;
  // Members in input order: a price member matches without regard to letter
  // case, the later of two matches counts, null clears; others are dropped.
  MeteredPrice p;
  for (const json::Member& m : n.members()) {
    std::optional<double>* slot = nullptr;
    if (json::EqualFold(m.key, "hourly")) {
      slot = &p.Hourly;
    } else if (json::EqualFold(m.key, "monthly")) {
      slot = &p.Monthly;
    } else {
      continue;
    }
    // A member that fails to read ends the decode with *out still as before, since p is only
    // copied out after the loop.
    if (auto e = ReadOptional(m.value, slot); !e.ok()) return e;
  }
  *out = p;
  return {};
}

base::Error ExpectArray(const json::Node& n) {
  if (n.is_array()) return {};
  // The text is the found kind's name plus " as array", at the node's offset; ExpectObject below
  // does the same with " as object".
  return json::MakeError(json::ErrorKind::kTypeMismatch, n.offset(),
                         std::string(json::KindName(n.kind())) + " as array");
}

base::Error ExpectObject(const json::Node& n) {
  if (n.is_object()) return {};
  return json::MakeError(json::ErrorKind::kTypeMismatch, n.offset(),
                         std::string(json::KindName(n.kind())) + " as object");
}

void Write(std::string* out, const std::string& v) { json::WriteString(out, v); }
void Write(std::string* out, int64_t v) { json::WriteInt64(out, v); }
base::Error Write(std::string* out, double v) { return json::WriteDouble(out, v); }
void Write(std::string* out, bool v) { json::WriteBool(out, v); }
void Write(std::string* out, const EnumText& v) { json::WriteString(out, v.str()); }
base::Error Write(std::string* out, const json::Value& v) { return v.Write(out); }

base::Error Write(std::string* out, const json::DateTime& v) {
  std::string s;
  if (auto e = json::FormatDateTime(v, &s); !e.ok()) return e;
  json::WriteString(out, s);
  return {};
}

// The object is built in a local string and appended only at the end, so a failing number leaves
// *out unchanged. Absent members are left out: Hourly alone gives {"hourly":<number>}, neither
// gives {}, and the comma is needed only when both are present.
base::Error Write(std::string* out, const MeteredPrice& v) {
  std::string s = "{";
  if (v.Hourly) {
    s.append("\"hourly\":");
    if (auto e = json::WriteDouble(&s, *v.Hourly); !e.ok()) return e;
  }
  if (v.Monthly) {
    if (v.Hourly) s.push_back(',');
    s.append("\"monthly\":");
    if (auto e = json::WriteDouble(&s, *v.Monthly); !e.ok()) return e;
  }
  s.push_back('}');
  out->append(s);
  return {};
}

// Undeclared members are written after the declared ones into the same map, so a name used by both
// ends up with the undeclared text. A value that cannot be written fails with its member name and
// leaves *out unchanged. The map orders its keys, which gives the sorted output.
base::Error Fields::Finish(const std::optional<PropertyMap>& props, std::string* out) {
  if (props) {
    for (const auto& [name, value] : *props) {
      std::string s;
      if (auto e = value.Write(&s); !e.ok()) return MarshalError(name, e);
      fields_.insert_or_assign(name, std::move(s));
    }
  }
  std::string result;
  json::WriteSortedObject(&result, fields_);
  *out = std::move(result);
  return {};
}

void BodyWriter::Key(std::string_view key) {
  // A comma goes before every key but the first, so an empty body finishes as {}.
  if (!first_) out_.push_back(',');
  first_ = false;
  json::WriteString(&out_, key);
  out_.push_back(':');
}

// Returns a copy of the stored value; a missing map and a missing entry both give nullopt.
std::optional<json::Value> GetProp(const std::optional<PropertyMap>& props, std::string_view name) {
  if (!props) return std::nullopt;
  auto it = props->find(name);
  if (it == props->end()) return std::nullopt;
  return it->second;
}

void SetProp(std::optional<PropertyMap>* props, std::string name, json::Value value) {
  // The map is created on the first set, so props stays empty until some undeclared member is set.
  if (!*props) props->emplace();
  (*props)->insert_or_assign(std::move(name), std::move(value));
}

}  // namespace codec
}  // namespace klapi
