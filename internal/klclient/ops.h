// Building blocks of the typed operations: each captures its arguments in a
// send function that calls one raw operation (or rawCall), and runs it
// through the call loop with one of these. Every typed operation of the
// client is written with them.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "internal/klclient/call_loop.h"
#include "internal/klclient/client.h"
#include "internal/klclient/envelope.h"

namespace klclient::ops {

// A read giving the record of `data`.
template <class T>
base::Result<T> Read(const base::Context& ctx, CallLoop& loop, const SendFn& send) {
  return dataOf(readInto<T>(ctx, loop, send));
}

// A keyed write giving the record of `data`.
template <class T>
base::Result<T> Write(const base::Context& ctx, CallLoop& loop, const KeyedSendFn& send) {
  return dataOf(writeInto<T>(ctx, loop, send));
}

// A keyed write giving the whole envelope (its task or saved flag matter).
// With `key`, the call's idempotency key lands there, failures included.
template <class T>
base::Result<Envelope<T>> WriteEnvelope(const base::Context& ctx, CallLoop& loop, const KeyedSendFn& send,
                                        std::string* key = nullptr) {
  CallResult r = loop.Write(ctx, send);
  if (key != nullptr) *key = r.key;
  return decodeCall<T>(r);
}

// A keyed write whose answer body is not decoded: only the error counts.
inline base::Error WriteOnly(const base::Context& ctx, CallLoop& loop, const KeyedSendFn& send) {
  return loop.Write(ctx, send).err;
}

// The first listed record of exactly that name whose id is not in `exclude`
// (which may be null).
template <class Record>
std::optional<Record> FirstNamed(std::vector<Record>& list, const std::string& name, const IDSet* exclude) {
  for (auto& r : list) {
    if (r.Name == name && (exclude == nullptr || exclude->count(r.Id) == 0)) return std::move(r);
  }
  return std::nullopt;
}

// A write's parameter record: the call's key, the project header left to the
// request editor.
template <class P>
P Keyed(const std::optional<std::string>& key) {
  P p;
  p.IdempotencyKey = key;
  return p;
}

}  // namespace klclient::ops
