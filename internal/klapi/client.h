// The raw API client: turns one call of one API operation into one HTTP
// request against the base URL, runs the request editors over it and sends
// it. It knows nothing of authentication, retries or answer decoding; the
// API client (internal/klclient) does all of that around it.
//
// The per-operation builders (NewXxxRequest) and methods (Xxx, XxxWithBody)
// are generated from api/operations.tsv by tools/gen_operations.py; the
// runtime they share is written here by hand.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/context.h"
#include "base/error.h"
#include "internal/klapi/bodies.h"
#include "internal/klapi/http.h"
#include "internal/klapi/operations.h"
#include "internal/klapi/param_text.h"
#include "internal/klapi/params.h"

namespace klapi {

class Client;

// Adjusts a Client while NewClient builds it; the first failure ends the
// construction.
using ClientOptionFn = std::function<base::Error(Client&)>;

// Per-call request editors, run after the client's own.
using RequestEditorList = std::vector<RequestEditorFn>;

// Not written after construction, so one Client serves concurrent calls
// without a lock; its doer and editors must be safe for concurrent use.
class Client {
 public:
  // Base URL of the API; after NewClient it always ends in "/".
  std::string Server;
  // Sends every request.
  std::shared_ptr<HttpRequestDoer> Client;
  // Run in order on every request, before the per-call editors.
  std::vector<RequestEditorFn> RequestEditors;

  // Runs RequestEditors, then `editors`; the first error stops the chain and
  // is returned unchanged.
  base::Error ApplyEditors(const base::Context& ctx, HttpRequest& req, const RequestEditorList& editors) const;

  // One method per operation (and a WithBody variant per operation with a
  // JSON body): build, edit, send. The answer's status is not judged here.
#include "internal/klapi/operations_client.inc"

 private:
  base::Error Send(const base::Context& ctx, HttpRequest& req, HttpResponse* resp,
                   const RequestEditorList& editors) const;
};

// Builds a Client for `server`: runs the options in order, makes sure the
// base URL ends in "/" and installs the libcurl sender (no time-out of its
// own) unless an option installed a doer.
base::Error NewClient(std::string server, const std::vector<ClientOptionFn>& options, Client* out);

// An option that appends `editor` to RequestEditors.
ClientOptionFn WithRequestEditorFn(RequestEditorFn editor);

// Escaping of one path segment: A-Z a-z 0-9 - . _ ~ $ & + : = @ stay, every
// other byte becomes %XX (upper-case hex).
std::string EscapePathSegment(std::string_view s);
// Escaping of a query name or value: A-Z a-z 0-9 - . _ ~ stay, a space
// becomes "+", every other byte %XX.
std::string EscapeQueryComponent(std::string_view s);

// Resolves the reference "." + `path` (which begins with "/") against the
// base URL by RFC 3986: the base's path up to its last "/" is kept, dot
// segments are removed, and the base's query and fragment are dropped.
base::Error ResolveAgainstBase(std::string_view base, std::string_view path, std::string* out);

// Collects the parts of one request while a generated builder fills them,
// then joins them in the fixed order: path values, base URL, query, body,
// Content-Type, Kalvora-Project, Idempotency-Key.
class RequestParts {
 public:
  RequestParts(std::string_view method, std::string_view path_template) : method_(method), template_(path_template) {}

  // Path values, in the order of their placeholders.
  void Path(int64_t v) { path_.push_back(EscapePathSegment(ParamText(v))); }
  // A string value must fill exactly one segment: "", "." and ".." are
  // refused, since resolution would drop or climb over them.
  void Path(std::string_view name, std::string_view v);

  template <class T>
  void Query(std::string_view name, const std::optional<T>& v) {
    if (v) AddQuery(name, ParamText(*v));
  }
  template <class T>
  void Header(std::string_view name, const std::optional<T>& v) {
    if (v) headers_.emplace_back(std::string(name), ParamText(*v));
  }
  void Body(std::string_view content_type, std::string body) {
    content_type_ = std::string(content_type);
    body_ = std::move(body);
  }

  base::Error Build(std::string_view server, HttpRequest* out);

 private:
  void AddQuery(std::string_view name, const std::string& value);

  std::string method_;
  std::string template_;
  std::vector<std::string> path_;
  base::Error path_error_;
  std::string query_;
  std::optional<std::string> content_type_;
  std::optional<std::string> body_;
  std::vector<std::pair<std::string, std::string>> headers_;
};

}  // namespace klapi
