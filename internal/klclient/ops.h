// Building blocks of the typed operations: each captures its arguments in a
// send function that calls one raw operation, and runs it through readInto
// or writeInto (or write, when only the error counts).
#pragma once

#include <optional>
#include <string>
#include <utility>

#include "internal/klclient/envelope.h"

namespace klclient::ops {

// A read giving the record of `data`.
template <class T>
std::pair<T, base::Error> Read(const base::Context& ctx, Client& c, const SendFn& send) {
  return dataOf(readInto<T>(ctx, c, send));
}

// A keyed write giving the record of `data`.
template <class T>
std::pair<T, base::Error> Write(const base::Context& ctx, Client& c, const KeyedSendFn& send) {
  return dataOf(writeInto<T>(ctx, c, send));
}

// A keyed write giving the whole envelope (its task or saved flag matter).
template <class T>
std::pair<Envelope<T>, base::Error> WriteEnvelope(const base::Context& ctx, Client& c, const KeyedSendFn& send) {
  return envelopeOf(writeInto<T>(ctx, c, send));
}

// A keyed write whose answer body is not decoded: only the error counts.
inline base::Error WriteOnly(const base::Context& ctx, Client& c, const KeyedSendFn& send) {
  return c.write(ctx, send).err;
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
