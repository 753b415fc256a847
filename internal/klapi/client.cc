/*
 * Turns the parts a generated request builder collects into one HTTP request, then sends it
 * through the client's editors and doer. RequestParts gathers escaped path values, a query string,
 * headers and a body. Build fills the path template's placeholders in order, resolves the path
 * against the base URL with ParseBase and RemoveDotSegments, then appends the query. Send runs the
 * client's editors, then the per-call ones, before handing the request to the doer. NewClient runs
 * the options first, then makes the base URL end in "/" and installs a libcurl doer if none was
 * set.
 */
#include "internal/klapi/client.h"

#include <cctype>
#include <string>
#include <string_view>

#include "internal/klapi/curl_doer.h"

namespace klapi {
namespace {

constexpr char kHex[] = "0123456789ABCDEF";

bool IsUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

void AppendEscaped(std::string* out, unsigned char c) {
  out->push_back('%');
  out->push_back(kHex[c >> 4]);
  // High nibble, then low nibble, in upper-case hex: a space (0x20) becomes "%20" and 0xFF becomes
  // "%FF".
  out->push_back(kHex[c & 15]);
}

bool IsHex(char c) { return std::isxdigit(static_cast<unsigned char>(c)) != 0; }

// The parts of a base URL that a request URL keeps; its query and fragment
// are dropped on resolution and therefore not kept.
struct BaseUrl {
  std::string scheme;  // without ":"; empty for a relative base
  bool has_authority = false;
  std::string authority;
  std::string path;
};

base::Error ParseBase(std::string_view text, BaseUrl* out) {
  for (char c : text) {
    unsigned char u = static_cast<unsigned char>(c);
    if (u < 0x20 || u == 0x7f) return base::Error::New("invalid control character in the base URL");
    if (c == ' ') return base::Error::New("invalid space in the base URL");
  }
  for (size_t i = 0; i < text.size(); i++) {
    // A "%" needs two hex digits after it: in "a%2" the check i + 2 reaches the end, and the
    // message quotes up to three bytes starting at the "%".
    if (text[i] == '%' && (i + 2 >= text.size() || !IsHex(text[i + 1]) || !IsHex(text[i + 2]))) {
      return base::Error::New("invalid escape \"" + std::string(text.substr(i, 3)) + "\" in the base URL");
    }
  }
  // The query and fragment are cut off here; with neither present, find_first_of gives npos and
  // the whole text stays.
  std::string_view rest = text.substr(0, text.find_first_of("?#"));
  // A scheme is a letter followed by letters, digits, "+", "-" or ".", up
  // to the first ":" that comes before any "/".
  size_t colon = rest.find(':');
  size_t slash = rest.find('/');
  if (colon != std::string_view::npos && (slash == std::string_view::npos || colon < slash)) {
    std::string_view scheme = rest.substr(0, colon);
    if (scheme.empty()) return base::Error::New("missing protocol scheme in the base URL");
    bool valid = std::isalpha(static_cast<unsigned char>(scheme[0])) != 0;
    for (char c : scheme) {
      if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') valid = false;
    }
    if (!valid) return base::Error::New("invalid scheme in the base URL");
    out->scheme = std::string(scheme);
    rest.remove_prefix(colon + 1);
  }
  if (rest.substr(0, 2) == "//") {
    rest.remove_prefix(2);
    size_t end = rest.find('/');
    std::string_view authority = rest.substr(0, end);
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
    // The port, after the last ":" outside an IPv6 literal, is all digits.
    std::string_view hostport =
        authority.substr(authority.rfind('@') == std::string_view::npos ? 0 : authority.rfind('@') + 1);
    size_t port_colon = hostport.rfind(':');
    // In "[::1]:8080" the last ":" has no "]" after it, so "8080" is checked; in "[::1]" a "]"
    // follows, so there is no port. An empty port after a trailing ":" passes.
    if (port_colon != std::string_view::npos && hostport.find(']', port_colon) == std::string_view::npos) {
      for (char c : hostport.substr(port_colon + 1)) {
        if (!std::isdigit(static_cast<unsigned char>(c))) return base::Error::New("invalid port in the base URL");
      }
    }
    out->has_authority = true;
    out->authority = std::string(authority);
  }
  out->path = std::string(rest);
  return base::Error();
}

// RFC 3986, section 5.2.4.
std::string RemoveDotSegments(std::string in) {
  std::string out;
  std::string_view rest = in;
  std::string scratch;
  // Removes the output's last segment together with its "/"; if no "/" is left, the output becomes
  // empty.
  auto drop_last = [&] {
    size_t cut = out.rfind('/');
    out.erase(cut == std::string::npos ? 0 : cut);
  };
  // For "/v1/./a/../b": "/v1" is copied, "/./" becomes "/", "/a" is copied, "/../" drops it again,
  // and "/b" then gives "/v1/b".
  while (!rest.empty()) {
    if (rest.substr(0, 3) == "../") {
      rest.remove_prefix(3);
    } else if (rest.substr(0, 2) == "./") {
      rest.remove_prefix(2);
    } else if (rest.substr(0, 3) == "/./") {
      rest.remove_prefix(2);  // keeps the leading "/"
    } else if (rest == "/.") {
      rest = "/";
    } else if (rest.substr(0, 4) == "/../") {
      rest.remove_prefix(3);
      drop_last();
    } else if (rest == "/..") {
      rest = "/";
      drop_last();
    } else if (rest == "." || rest == "..") {
      rest = {};
    } else {
      // Copies one segment with its leading "/", up to the next "/"; the search starts at 1 so
      // that the leading "/" is not the match.
      size_t next = rest.find('/', 1);
      std::string_view seg = rest.substr(0, next);
      out.append(seg);
      rest.remove_prefix(seg.size());
    }
  }
  return out;
}

}  // namespace

std::string EscapePathSegment(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    // "/" is not kept, so a value such as "a/b" becomes "a%2Fb" and stays one segment.
    if (IsUnreserved(u) || c == '$' || c == '&' || c == '+' || c == ':' || c == '=' || c == '@') {
      out.push_back(c);
    } else {
      AppendEscaped(&out, u);
    }
  }
  return out;
}

std::string EscapeQueryComponent(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (char c : s) {
    unsigned char u = static_cast<unsigned char>(c);
    if (IsUnreserved(u)) {
      out.push_back(c);
    } else if (c == ' ') {
      // A literal "+" falls through to "%2B", so only a space is ever written as "+".
      out.push_back('+');
    } else {
      AppendEscaped(&out, u);
    }
  }
  return out;
}

base::Error ResolveAgainstBase(std::string_view base, std::string_view path, std::string* out) {
  BaseUrl b;
  if (auto e = ParseBase(base, &b); !e.ok()) return e;
  std::string merged;
  if (b.has_authority && b.path.empty()) {
    merged = "/";
  } else {
    size_t last = b.path.rfind('/');
    if (last != std::string::npos) merged = b.path.substr(0, last + 1);
  }
  merged += ".";
  merged.append(path);
  std::string url;
  if (!b.scheme.empty()) url = b.scheme + ":";
  if (b.has_authority) url += "//" + b.authority;
  url += RemoveDotSegments(std::move(merged));
  *out = std::move(url);
  return base::Error();
}

void RequestParts::Path(std::string_view name, std::string_view v) {
  // Only the first bad value is kept; the segment is still pushed so that later values keep lining
  // up with their placeholders.
  if ((v.empty() || v == "." || v == "..") && path_error_.ok()) {
    path_error_ = base::Error::New("the path parameter " + std::string(name) + " cannot be \"" + std::string(v) +
                                   "\": it must name exactly one path segment");
  }
  path_.push_back(EscapePathSegment(v));
}

void RequestParts::AddQuery(std::string_view name, const std::string& value) {
  if (!query_.empty()) query_.push_back('&');
  query_ += EscapeQueryComponent(name);
  query_.push_back('=');
  query_ += EscapeQueryComponent(value);
}

base::Error RequestParts::Build(std::string_view server, HttpRequest* out) {
  if (!path_error_.ok()) return path_error_;
  std::string path;
  size_t next_value = 0;
  for (size_t i = 0; i < template_.size(); i++) {
    if (template_[i] != '{') {
      path.push_back(template_[i]);
      continue;
    }
    size_t close = template_.find('}', i);
    // Each placeholder takes the next value in the order Path was called; an unclosed "{" or more
    // placeholders than values fails.
    if (close == std::string::npos || next_value >= path_.size()) {
      return base::Error::New("path template " + template_ + " does not match its parameters");
    }
    path += path_[next_value++];
    i = close;
  }
  std::string url;
  if (auto e = ResolveAgainstBase(server, path, &url); !e.ok()) return e;
  // The query is added after dot removal, so it is never treated as part of the path.
  if (!query_.empty()) url += "?" + query_;

  HttpRequest req;
  req.method = method_;
  req.url = std::move(url);
  // The body and header values are moved out, so one RequestParts builds one request.
  req.body = std::move(body_);
  if (content_type_) req.headers.Set("Content-Type", *content_type_);
  for (auto& [name, value] : headers_) req.headers.Set(name, std::move(value));
  *out = std::move(req);
  return base::Error();
}

base::Error Client::ApplyEditors(const base::Context& ctx, HttpRequest& req, const RequestEditorList& editors) const {
  for (const auto& edit : RequestEditors) {
    // Empty editor functions are skipped in both lists.
    if (!edit) continue;
    if (auto e = edit(ctx, req); !e.ok()) return e;
  }
  for (const auto& edit : editors) {
    if (!edit) continue;
    if (auto e = edit(ctx, req); !e.ok()) return e;
  }
  return base::Error();
}

base::Error Client::Send(const base::Context& ctx, HttpRequest& req, HttpResponse* resp,
                         const RequestEditorList& editors) const {
  if (auto e = ApplyEditors(ctx, req, editors); !e.ok()) return e;
  // The editors run, and may fail, before this check, so an editor error is returned even when no
  // doer is set.
  if (!Client) return base::Error::New("the API client has no HTTP sender");
  return Client->Do(ctx, req, resp);
}

base::Error NewClient(std::string server, const std::vector<ClientOptionFn>& options, Client* out) {
  klapi::Client c;
  c.Server = std::move(server);
  for (const auto& option : options) {
    // Options run before the "/" and doer defaults below, so a Server an option replaces still
    // gets its "/", and a doer an option installs is kept.
    if (!option) continue;
    if (auto e = option(c); !e.ok()) return e;
  }
  // An empty server becomes "/".
  if (c.Server.empty() || c.Server.back() != '/') c.Server.push_back('/');
  if (!c.Client) c.Client = NewCurlDoer();
  *out = std::move(c);
  return base::Error();
}

ClientOptionFn WithRequestEditorFn(RequestEditorFn editor) {
  return [editor = std::move(editor)](klapi::Client& c) {
    // Each run of the option appends another copy of the captured editor.
    c.RequestEditors.push_back(editor);
    return base::Error();
  };
}

}  // namespace klapi
