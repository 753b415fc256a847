#include "internal/klclient/client.h"

#include "internal/klclient/call_loop.h"
#include "internal/klclient/editor.h"

namespace klclient {
namespace {

// The HTTP sender the client installs around the real one: it bounds every
// exchange by the client's 60 s time-out and records the URL of the request
// in the answer, for the hints of a final error.
class SendingDoer final : public klapi::HttpRequestDoer {
 public:
  explicit SendingDoer(std::shared_ptr<klapi::HttpRequestDoer> inner) : inner_(std::move(inner)) {}
  base::Error Do(const base::Context& ctx, const klapi::HttpRequest& req, klapi::HttpResponse* resp) override;

 private:
  std::shared_ptr<klapi::HttpRequestDoer> inner_;
};

}  // namespace

bool urlPath(const std::string& url, std::string* out) {
  size_t start = 0;
  auto scheme = url.find("://");
  if (scheme != std::string::npos) {
    start = url.find('/', scheme + 3);
    if (start == std::string::npos) start = url.size();
  }
  size_t end = url.find_first_of("?#", start);
  if (end == std::string::npos) end = url.size();
  if (end < start) end = start;
  std::string path;
  for (size_t i = start; i < end; i++) {
    unsigned char c = static_cast<unsigned char>(url[i]);
    if (c < 0x20 || c == 0x7f || c == ' ') return false;
    if (c == '%') {
      if (i + 2 >= end) return false;
      auto hex = [](char h) -> int {
        if (h >= '0' && h <= '9') return h - '0';
        if (h >= 'a' && h <= 'f') return h - 'a' + 10;
        if (h >= 'A' && h <= 'F') return h - 'A' + 10;
        return -1;
      };
      int hi = hex(url[i + 1]), lo = hex(url[i + 2]);
      if (hi < 0 || lo < 0) return false;
      path.push_back(static_cast<char>(hi * 16 + lo));
      i += 2;
      continue;
    }
    path.push_back(static_cast<char>(c));
  }
  *out = std::move(path);
  return true;
}

bool isAccountPath(const std::string& rel) { return rel == "/projects" || rel.rfind("/projects/", 0) == 0; }

std::string RequestStamp::relativePath(const std::string& url) const {
  std::string path;
  if (!urlPath(url, &path)) return "";
  if (!basePath.empty() && path.compare(0, basePath.size(), basePath) == 0) path.erase(0, basePath.size());
  return path;
}

void RequestStamp::Apply(klapi::HttpRequest& req) const {
  req.headers.Set("Authorization", "Bearer " + token);
  req.headers.Set("Accept", "application/json, application/problem+json");
  if (!userAgent.empty()) req.headers.Set("User-Agent", userAgent);
  if (project > 0 && !isAccountPath(relativePath(req.url))) {
    req.headers.Set("Kalvora-Project", std::to_string(project));
  }
}

base::Error SendingDoer::Do(const base::Context& ctx, const klapi::HttpRequest& req, klapi::HttpResponse* resp) {
  resp->url = req.url;
  // As any HTTP client: nothing is sent on a context that already ended.
  if (auto err = ctx.Err(); !err.ok()) return err;
  auto [bounded, cancel] = base::WithTimeout(ctx, kHTTPTimeout);
  base::Error err = inner_->Do(bounded, req, resp);
  cancel();
  // The client's own time-out is no deadline of the caller: report it as a
  // transport failure that callers cannot mistake for their context's end.
  auto own_timeout = [&](const base::Error& e) { return !e.ok() && e.Is(base::DeadlineExceeded()) && ctx.Err().ok(); };
  static const base::Error timed_out =
      base::Error::New("the HTTP exchange took longer than the client's time-out of 1m0s");
  if (own_timeout(err)) err = timed_out;
  if (own_timeout(resp->body_error)) resp->body_error = timed_out;
  return err;
}

const std::optional<std::string> skipVmCountList = "1";
const std::optional<std::string> skipVmCountGet = "1";

Option WithProject(int64_t id) {
  return [id](Client& c) {
    if (id > 0) c.stamp_.project = id;
  };
}

Option WithHTTPDoer(std::shared_ptr<klapi::HttpRequestDoer> doer) {
  return [doer](Client& c) { c.doer_ = std::make_shared<SendingDoer>(doer); };
}

Option WithClock(std::shared_ptr<const base::Clock> clock) {
  return [clock](Client& c) { c.clock_ = clock; };
}

Option WithRandom(std::shared_ptr<const base::Random> random) {
  return [random](Client& c) { c.random_ = random; };
}

Client::Client(Passkey) : clock_(base::RealClock()), random_(base::SecureRandom()) {}
Client::~Client() = default;

base::Result<std::shared_ptr<Client>> New(std::string baseURL, std::string token, std::string userAgent,
                                          std::vector<Option> opts) {
  if (baseURL.empty()) baseURL = kDefaultBaseURL;
  if (token.empty()) {
    return base::Error::New(std::string("a public API token is required (") + kTokenPrefix + "...)");
  }
  auto c = std::make_shared<Client>(Client::Passkey{});
  c->baseURL_ = baseURL;
  c->stamp_.token = std::move(token);
  c->stamp_.userAgent = std::move(userAgent);
  std::string path;
  if (urlPath(baseURL, &path)) {
    if (!path.empty() && path.back() == '/') path.pop_back();
    c->stamp_.basePath = path;
  }
  c->doer_ = std::make_shared<SendingDoer>(defaultHTTPDoer());
  // The raw client runs our one editor on every request; the editor reads
  // only fields that no longer change once the options have run.
  Client* self = c.get();
  c->api_ = std::make_unique<klapi::Client>();
  base::Error err = klapi::NewClient(baseURL,
                                     {klapi::WithRequestEditorFn([self](const base::Context&, klapi::HttpRequest& req) {
                                        self->stamp_.Apply(req);
                                        return base::Error();
                                      }),
                                      [doer = c->doer_](klapi::Client& raw) {
                                        raw.Client = doer;
                                        return base::Error();
                                      }},
                                     c->api_.get());
  if (!err.ok()) return err;
  for (const auto& opt : opts) opt(*c);
  c->api_->Client = c->doer_;  // an option may have replaced the sender
  c->waitEnv_ = wait::Env{c->clock_, c->random_};
  c->loop_ = std::make_unique<CallLoop>(c->baseURL_, c->clock_, c->random_,
                                        [self](const base::Context& ctx, const std::string& url, APIError& e) {
                                          // The hints of a final error: the token's product, then the key kind.
                                          self->explainProduct(ctx, url, e);
                                          self->explainKey(url, e);
                                        });
  return c;
}

}  // namespace klclient
