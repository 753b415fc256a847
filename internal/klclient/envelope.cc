/*
 * Decodes platform answers and encodes one record. decodeBody parses the body once, passes the
 * data member to the decodeData overload for the value type, and reads task and saved itself;
 * fillHTTP and wrapDecodeError then finish the envelope or its error. The client's own records are
 * read through Fields, a chained reader that stops at the first member of the wrong kind and
 * leaves a field untouched when its member is missing or null. NicDeleted keeps billable_ips as
 * raw text and turns it into ids leniently, so an unexpected shape there gives an empty list
 * instead of an error. ProjectToken::ToJSON writes a token in a fixed member order.
 */
#include "internal/klclient/envelope.h"

namespace klclient {

base::Error decodeData(const json::Node& n, RawJSON* out) {
  // The raw text is copied even for null, so a null data member gives the text "null", while a
  // missing one never reaches this call and leaves the text empty.
  out->text = std::string(n.raw());
  return base::Error();
}

base::Error decodeData(const json::Node& n, std::string* out) {
  // Null keeps whatever the string already held.
  if (n.is_null()) return base::Error();
  return n.GetString(out);
}

namespace internal {

base::Error decodeBody(std::string_view body, std::optional<klapi::Task>* task, std::optional<bool>* saved,
                       const std::function<base::Error(const json::Node&)>& data) {
  json::Node root;
  if (auto err = json::Parse(body, &root); !err.ok()) return err;
  // A body of just null counts like an empty body: no data, task or saved.
  if (root.is_null()) return base::Error();
  if (!root.is_object()) {
    return json::MakeError(json::ErrorKind::kTypeMismatch, root.offset(),
                           std::string(json::KindName(root.kind())) + " as object");
  }
  // The data callback also gets a null member, because each decodeData overload decides what null
  // means. Data is decoded before task and saved, so its error returns before they are looked at.
  if (const json::Node* d = root.FindFold("data"); d != nullptr) {
    if (auto err = data(*d); !err.ok()) return err;
  }
  if (const json::Node* t = root.FindFold("task"); t != nullptr && !t->is_null()) {
    klapi::Task v;
    // The task is decoded into a local and moved in only on success.
    if (auto err = v.UnmarshalJSONNode(*t); !err.ok()) return err;
    *task = std::move(v);
  }
  if (const json::Node* s = root.FindFold("saved"); s != nullptr && !s->is_null()) {
    bool v = false;
    if (auto err = s->GetBool(&v); !err.ok()) return err;
    *saved = v;
  }
  return base::Error();
}

void fillHTTP(const klapi::HttpHeaders* headers, std::string* location, std::string* requestID) {
  if (headers == nullptr) return;
  *location = headers->Get("Location");
  *requestID = headers->Get("X-Request-Id");
}

base::Error wrapDecodeError(int status, const base::Error& cause) {
  // The %w wrapping keeps the cause reachable, so callers can still get the json::ParseError out
  // of the wrapped error. The message names only the status, not body bytes.
  return base::Error::Wrap("could not parse the platform response as JSON (status " + std::to_string(status) + "): %w",
                           cause);
}

}  // namespace internal
}  // namespace klclient

namespace klclient {
namespace {

base::Error KindError(const json::Node& n, std::string_view want) {
  // The message names the found kind and the wanted one with the byte offset, never the value
  // itself.
  return json::MakeError(json::ErrorKind::kTypeMismatch, n.offset(),
                         std::string(json::KindName(n.kind())) + " as " + std::string(want));
}

// Reads the members of one object the way a plain record is read.
class Fields {
 public:
  explicit Fields(const json::Node& n) : n_(n) {
    // A null node is accepted: every later Get then returns without touching its field.
    if (!n.is_null() && !n.is_object()) err_ = KindError(n, "object");
  }
  base::Error err() const { return err_; }
  template <class T>
  Fields& Get(std::string_view key, T* out) {
    // Once a member has failed, the rest of the chain is skipped, so err() reports the first
    // failure.
    if (!err_.ok() || n_.is_null()) return *this;
    const json::Node* m = n_.FindFold(key);
    if (m == nullptr || m->is_null()) return *this;
    // An error here poisons the remaining Gets of the chain.
    err_ = Read(*m, out);
    return *this;
  }

 private:
  static base::Error Read(const json::Node& m, std::string* out) { return m.GetString(out); }
  static base::Error Read(const json::Node& m, int64_t* out) { return m.GetInt64(out); }
  static base::Error Read(const json::Node& m, bool* out) { return m.GetBool(out); }
  static base::Error Read(const json::Node& m, std::vector<std::string>* out) { return decodeData(m, out); }
  static base::Error Read(const json::Node& m, RawJSON* out) { return decodeData(m, out); }
  template <class T>
  static base::Error Read(const json::Node& m, std::optional<T>* out) {
    // Reading into a temporary means a failed read leaves the optional as it was.
    T v{};
    if (auto e = Read(m, &v); !e.ok()) return e;
    *out = std::move(v);
    return base::Error();
  }
  // Held by reference, so a Fields must not outlive the node; it is only used as a temporary
  // within one expression.
  const json::Node& n_;
  base::Error err_;
};

// A list of address ids, or a list of objects with the integer member id.
std::vector<int64_t> ParseIPIDs(const std::string& raw) {
  std::vector<int64_t> ids;
  json::Node n;
  // Unparsable text gives an empty list rather than an error.
  if (raw.empty() || !json::Parse(raw, &n).ok()) return {};
  if (n.is_null()) return {};
  std::vector<int64_t> ints;
  // First shape: a plain array of integers. Example: [12,13] gives {12,13}.
  if (decodeData(n, &ints).ok()) return ints;
  if (!n.is_array()) return {};
  for (const json::Node& item : n.items()) {
    int64_t id = 0;
    // Second shape: each element an object with an integer id. A mixed array such as
    // [12,{"id":13}] fails the integer shape at the object, then fails here at 12 (not an object),
    // and gives an empty list.
    if (!Fields(item).Get("id", &id).err().ok()) return {};
    ids.push_back(id);
  }
  return ids;
}

}  // namespace

base::Error decodeData(const json::Node& n, int64_t* out) {
  // Null keeps the previous value.
  if (n.is_null()) return base::Error();
  return n.GetInt64(out);
}

base::Error decodeData(const json::Node& n, AccountProject* out) {
  return Fields(n)
      .Get("id", &out->ID)
      .Get("name", &out->Name)
      .Get("status", &out->Status)
      .Get("product", &out->Product)
      .Get("labels", &out->Labels)
      .Get("created_at", &out->CreatedAt)
      .err();
}

base::Error decodeData(const json::Node& n, ProjectToken* out) {
  return Fields(n)
      .Get("id", &out->ID)
      .Get("name", &out->Name)
      .Get("prefix", &out->Prefix)
      .Get("scope", &out->Scope)
      .Get("status", &out->Status)
      .Get("issued_via", &out->IssuedVia)
      .Get("created_at", &out->CreatedAt)
      .Get("expires_at", &out->ExpiresAt)
      .Get("last_used_at", &out->LastUsedAt)
      .Get("secret", &out->Secret)
      .err();
}

base::Error decodeData(const json::Node& n, NicDeleted* out) {
  RawJSON raw;
  // billable_ips is taken as raw text, not decoded, so its shape cannot fail the whole record.
  base::Error err = Fields(n)
                        .Get("deleted", &out->Deleted)
                        .Get("id", &out->Id)
                        .Get("server_id", &out->ServerId)
                        .Get("billable_ips", &raw)
                        .err();
  if (!err.ok()) return err;
  // The raw text is kept next to the parsed ids; it is empty when the member was missing, which
  // ParseIPIDs turns into an empty list.
  out->Raw = raw.text;
  out->BillableIps = ParseIPIDs(out->Raw);
  return base::Error();
}

std::string ProjectToken::ToJSON() const {
  std::string out;
  json::Writer w(&out);
  w.BeginObject();
  w.Key("id");
  w.Int64(ID);
  w.Key("name");
  w.String(Name);
  w.Key("prefix");
  w.String(Prefix);
  w.Key("scope");
  w.String(Scope);
  w.Key("status");
  w.String(Status);
  w.Key("issued_via");
  w.String(IssuedVia);
  // The three timestamps always appear, as null when unset, unlike secret, which is left out when
  // empty.
  for (auto [key, v] :
       {std::pair{"created_at", &CreatedAt}, {"expires_at", &ExpiresAt}, {"last_used_at", &LastUsedAt}}) {
    w.Key(key);
    if (*v) {
      w.String(**v);
    } else {
      w.Null();
    }
  }
  if (!Secret.empty()) {
    w.Key("secret");
    w.String(Secret);
  }
  w.EndObject();
  return out;
}

}  // namespace klclient
