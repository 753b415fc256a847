// Requests built by hand for the account-level endpoints under /projects.
// They take the same road as the raw operations: the client's request editor,
// its HTTP sender and the call loop.
#include <cctype>

#include "internal/klclient/client.h"

namespace klclient {
namespace {

// Escapes a query component: unreserved bytes stay, a blank becomes "+".
std::string QueryEscape(std::string_view s) {
  static const char* kHex = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~') {
      out.push_back(static_cast<char>(c));
    } else if (c == ' ') {
      out.push_back('+');
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 15]);
    }
  }
  return out;
}

}  // namespace

base::Error Client::sendRequest(const base::Context& ctx, std::string_view method, const std::string& path,
                                const Query& query, const std::optional<std::string>& body,
                                const std::optional<std::string>& key, klapi::HttpResponse* resp) {
  klapi::HttpRequest req;
  req.method = std::string(method);
  const std::string& server = api_->Server;  // always ends in "/"
  req.url = server.substr(0, server.size() - 1) + path;
  if (!query.empty()) {
    std::string q;
    for (const auto& [name, value] : query) {
      if (!q.empty()) q.push_back('&');
      q += QueryEscape(name) + "=" + QueryEscape(value);
    }
    req.url += "?" + q;
  }
  if (body) {
    req.body = *body;
    req.headers.Set("Content-Type", "application/json");
  }
  if (key) req.headers.Set("Idempotency-Key", *key);
  if (auto err = api_->ApplyEditors(ctx, req, {}); !err.ok()) return err;
  return api_->Client->Do(ctx, req, resp);
}

base::Error Client::rawCall(const base::Context& ctx, const std::string& method, const std::string& path,
                            const std::map<std::string, std::vector<std::string>>* query,
                            const std::optional<std::string>& body, const std::optional<std::string>& key,
                            klapi::HttpResponse* resp) {
  Query q;
  if (query != nullptr) {
    for (const auto& [name, values] : *query) {  // std::map: names sorted
      for (const auto& v : values) q.emplace_back(name, v);
    }
  }
  return sendRequest(ctx, method, path, q, body, key, resp);
}

}  // namespace klclient
