/*
 * Builds escaped request paths one segment at a time and wraps a prepared Request in the send
 * functions the call loop runs. A bad segment is stored in the Path as its first error. The send
 * function returns that error before sendRequest is ever called, so nothing reaches the wire.
 */
#include "internal/klclient/ops.h"

#include <cctype>

namespace klclient::ops {

// Appends one escaped segment. Letters, digits and -._~$&+:=@ pass through unchanged, and every
// other byte becomes %XY. For example "a b/c" becomes "a%20b%2Fc". An empty, "." or ".." segment
// is not appended. Only the first such error is kept, and chaining goes on.
Path& Path::seg(std::string_view v) {
  if (v.empty() || v == "." || v == "..") {
    if (err_.ok()) {
      err_ = base::Error::New("a path parameter must be a non-empty text other than \".\" and \"..\", got \"" +
                              std::string(v) + "\"");
    }
    return *this;
  }
  static const char* kHex = "0123456789ABCDEF";
  for (unsigned char c : v) {
    if (std::isalnum(c) || std::string_view("-._~$&+:=@").find(static_cast<char>(c)) != std::string_view::npos) {
      text_.push_back(static_cast<char>(c));
    } else {
      text_.push_back('%');
      // The high nibble comes before the low one: ' ' (0x20) gives %20 and '/' (0x2F) gives %2F.
      text_.push_back(kHex[c >> 4]);
      text_.push_back(kHex[c & 15]);
    }
  }
  return *this;
}

// Holds the client by reference, so the client must outlive the function. The request is moved in
// and reused on every attempt.
SendFn Send(Client& c, Request r) {
  return [&c, r = std::move(r)](const base::Context& ctx, klapi::HttpResponse* resp) {
    if (!r.path.err().ok()) return r.path.err();
    return c.sendRequest(ctx, r.method, r.path.text(), r.query, r.body, std::nullopt, resp);
  };
}

// Like Send, but it forwards the key the loop hands in, which may be empty, as the idempotency
// key.
KeyedSendFn SendKeyed(Client& c, Request r) {
  return [&c, r = std::move(r)](const base::Context& ctx, const std::optional<std::string>& key,
                                klapi::HttpResponse* resp) {
    if (!r.path.err().ok()) return r.path.err();
    return c.sendRequest(ctx, r.method, r.path.text(), r.query, r.body, key, resp);
  };
}

}  // namespace klclient::ops
