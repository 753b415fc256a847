// Building blocks of the typed operations: the request of one operation
// (method, path with escaped parameters, query in parameter order, JSON body)
// turned into the send functions of the call loop.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "internal/klclient/envelope.h"

namespace klclient::ops {

// Path parameters in the simple style: unreserved bytes and $&+:=@ stay,
// every other byte is %XX. A text parameter must fill one non-empty segment.
class Path {
 public:
  explicit Path(std::string_view lit) : text_(lit) {}
  Path& lit(std::string_view s) {
    text_ += s;
    return *this;
  }
  Path& id(int64_t v) {
    text_ += std::to_string(v);
    return *this;
  }
  Path& seg(std::string_view v);
  const std::string& text() const { return text_; }
  const base::Error& err() const { return err_; }

 private:
  std::string text_;
  base::Error err_;
};

struct Request {
  std::string method = "GET";
  Path path{""};
  Query query;
  std::optional<std::string> body;  // JSON; sent with Content-Type
};

// The send function of a read.
SendFn Send(Client& c, Request r);
// The send function of a write, which carries the call's key.
KeyedSendFn SendKeyed(Client& c, Request r);

// Writes a body record with its own JSON encoding.
template <class B>
std::pair<std::string, base::Error> Marshal(const B& body) {
  std::string out;
  base::Error err = body.MarshalJSON(&out);
  return {std::move(out), err};
}

inline Request Make(std::string method, Path p, std::optional<std::string> body = std::nullopt) {
  Request r;
  r.method = std::move(method);
  r.path = std::move(p);
  r.body = std::move(body);
  return r;
}

// A request whose body is a record written once, before the first attempt.
template <class B>
std::pair<Request, base::Error> WithBody(std::string method, Path p, const B& body) {
  auto [json, err] = Marshal(body);
  return {Make(std::move(method), std::move(p), std::move(json)), err};
}

// A read giving the record of `data`.
template <class T>
std::pair<T, base::Error> ReadData(const base::Context& ctx, Client& c, Request r) {
  return dataOf(readInto<T>(ctx, c, Send(c, std::move(r))));
}

// A write giving the record of `data`; an encoding error comes back unsent.
template <class T>
std::pair<T, base::Error> WriteData(const base::Context& ctx, Client& c, std::pair<Request, base::Error> r) {
  if (!r.second.ok()) return {T{}, r.second};
  return dataOf(writeInto<T>(ctx, c, SendKeyed(c, std::move(r.first))));
}

// A write giving the whole envelope.
template <class T>
std::pair<Envelope<T>, base::Error> WriteEnvelope(const base::Context& ctx, Client& c,
                                                  std::pair<Request, base::Error> r) {
  if (!r.second.ok()) return {Envelope<T>{}, r.second};
  return envelopeOf(writeInto<T>(ctx, c, SendKeyed(c, std::move(r.first))));
}

inline std::pair<Request, base::Error> NoBody(std::string method, Path p) {
  return {Make(std::move(method), std::move(p)), base::Error()};
}

// A write whose answer body is not decoded: only the error counts.
inline base::Error WriteOnly(const base::Context& ctx, Client& c, Request r) {
  return c.write(ctx, SendKeyed(c, std::move(r))).err;
}

}  // namespace klclient::ops
