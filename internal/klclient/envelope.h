// Envelope<T>: the decoded answer of a successful call (members data, task
// and saved, plus Location, status and X-Request-Id of the HTTP answer), and
// the generic steps behind every typed operation: decode, readInto, writeInto.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/json/json.h"
#include "base/result.h"
#include "internal/klapi/records.h"
#include "internal/klclient/call_loop.h"
#include "internal/klclient/types.h"

namespace klclient {

// --- decoding of the data member, by value type ---

// A record of the API: its own decoding (null leaves it empty).
template <class T>
  requires requires(T t, const json::Node& n) { t.UnmarshalJSONNode(n); }
base::Error decodeData(const json::Node& n, T* out) {
  return out->UnmarshalJSONNode(n);
}

base::Error decodeData(const json::Node& n, RawJSON* out);
base::Error decodeData(const json::Node& n, std::string* out);
base::Error decodeData(const json::Node& n, int64_t* out);
// The client's own records, member by member (exact name, then letter case
// ignored; a null member leaves its field empty).
base::Error decodeData(const json::Node& n, AccountProject* out);
base::Error decodeData(const json::Node& n, ProjectToken* out);
base::Error decodeData(const json::Node& n, NicDeleted* out);

// A list, element by element; null gives an empty list.
template <class T>
base::Error decodeData(const json::Node& n, std::vector<T>* out) {
  out->clear();
  if (n.is_null()) return base::Error();
  if (!n.is_array())
    return json::MakeError(json::ErrorKind::kTypeMismatch, n.offset(),
                           std::string(json::KindName(n.kind())) + " as array");
  out->resize(n.items().size());
  for (size_t i = 0; i < n.items().size(); i++) {
    if (auto err = decodeData(n.items()[i], &(*out)[i]); !err.ok()) return err;
  }
  return base::Error();
}

// An optional record: absent when the member is missing or null.
template <class T>
base::Error decodeData(const json::Node& n, std::optional<T>* out) {
  if (n.is_null()) {
    out->reset();
    return base::Error();
  }
  T v{};
  if (auto err = decodeData(n, &v); !err.ok()) return err;
  *out = std::move(v);
  return base::Error();
}

namespace internal {

// The parts of decode that do not depend on the value type. `data` is called
// with the data member when there is one. The error is the reader's (or the
// data decoder's), not yet wrapped.
base::Error decodeBody(std::string_view body, std::optional<klapi::Task>* task, std::optional<bool>* saved,
                       const std::function<base::Error(const json::Node&)>& data);
void fillHTTP(const klapi::HttpHeaders* headers, std::string* location, std::string* requestID);
base::Error wrapDecodeError(int status, const base::Error& cause);

}  // namespace internal

// Turns a successful answer into an envelope. An empty body gives an empty
// envelope; a body that is no JSON object (or null) or has a member of the
// wrong kind is an error, and then no envelope comes back.
template <class T>
base::Result<Envelope<T>> decode(int status, std::string_view body, const klapi::HttpHeaders* headers) {
  Envelope<T> env;
  if (!body.empty()) {
    base::Error err = internal::decodeBody(body, &env.Task, &env.Saved,
                                           [&](const json::Node& n) { return decodeData(n, &env.Data); });
    if (!err.ok()) return internal::wrapDecodeError(status, err);
  }
  env.Status = status;
  internal::fillHTTP(headers, &env.Location, &env.RequestID);
  return env;
}

// The answer of a call, decoded; the call's error passes through unchanged.
template <class T>
base::Result<Envelope<T>> decodeCall(const CallResult& r) {
  if (!r.err.ok()) return r.err;
  return decode<T>(r.status, r.body, &r.headers);
}

// A read through the call loop, decoded.
template <class T>
base::Result<Envelope<T>> readInto(const base::Context& ctx, CallLoop& loop, const SendFn& send) {
  return decodeCall<T>(loop.Read(ctx, send));
}

// A keyed write through the call loop, decoded.
template <class T>
base::Result<Envelope<T>> writeInto(const base::Context& ctx, CallLoop& loop, const KeyedSendFn& send) {
  return decodeCall<T>(loop.Write(ctx, send));
}

// The data of a decoded envelope, or its error.
template <class T>
base::Result<T> dataOf(base::Result<Envelope<T>>&& r) {
  if (!r.ok()) return std::move(r).error();
  return std::move(r->Data);
}

}  // namespace klclient
