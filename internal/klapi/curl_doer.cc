#include "internal/klapi/curl_doer.h"

#include <strings.h>
#include <algorithm>
#include <cctype>
#include <chrono>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/duration.h"
#include "internal/klapi/curl_api.h"

namespace klapi {
namespace {

using SteadyClock = std::chrono::steady_clock;

// The loaded library. Only reached once a CurlDoer exists, and a CurlDoer
// sends nothing unless the library loaded (see Do), so the table is there.
const CurlApi& Curl() { return *LoadCurl(nullptr); }

struct EasyDeleter {
  void operator()(CURL* e) const { Curl().easy_cleanup(e); }
};
using EasyPtr = std::unique_ptr<CURL, EasyDeleter>;

struct MultiDeleter {
  void operator()(CURLM* m) const { Curl().multi_cleanup(m); }
};
using MultiPtr = std::unique_ptr<CURLM, MultiDeleter>;

struct SlistDeleter {
  void operator()(curl_slist* l) const { Curl().slist_free_all(l); }
};
using SlistPtr = std::unique_ptr<curl_slist, SlistDeleter>;

struct UrlDeleter {
  void operator()(CURLU* u) const { Curl().url_cleanup(u); }
};
using UrlPtr = std::unique_ptr<CURLU, UrlDeleter>;

std::string Lower(std::string_view s) {
  std::string out(s);
  for (char& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

std::string_view TrimSpace(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r' || s.back() == '\n'))
    s.remove_suffix(1);
  return s;
}

// RFC 9110 token characters: what a method or a header name may hold.
bool IsToken(std::string_view s) {
  if (s.empty()) return false;
  return std::all_of(s.begin(), s.end(), [](char c) {
    unsigned char u = static_cast<unsigned char>(c);
    return std::isalnum(u) || std::strchr("!#$%&'*+-.^_`|~", c) != nullptr;
  });
}

// A header value must not end the header line early: CR, LF or NUL in it
// would let outside text (a token, a project id) add headers of its own.
bool IsSafeValue(std::string_view s) {
  return s.find_first_of(std::string_view("\r\n\0", 3)) == std::string_view::npos;
}

// What one answer brought in, filled by the curl callbacks.
struct Exchange {
  std::size_t max_body = 0;
  int status = 0;
  std::vector<std::pair<std::string, std::string>> fields;  // in arrival order
  bool headers_done = false;                                // the final (non-1xx) header block is complete
  std::string body;
  bool truncated = false;  // the body limit ended the transfer on purpose
};

size_t OnHeader(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t len = size * count;
  std::string_view line(data, len);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) line.remove_suffix(1);
  if (line.rfind("HTTP/", 0) == 0) {
    // A new head: an interim 1xx answer is replaced by the one after it.
    x->fields.clear();
    x->headers_done = false;
    x->status = 0;
    auto sp = line.find(' ');
    if (sp != std::string_view::npos && line.size() >= sp + 4) {
      int code = 0;
      bool digits = true;
      for (size_t i = sp + 1; i < sp + 4; i++) {
        if (!std::isdigit(static_cast<unsigned char>(line[i]))) digits = false;
        code = code * 10 + (line[i] - '0');
      }
      if (digits) x->status = code;
    }
    return len;
  }
  if (x->headers_done) return len;  // trailers after the body: not kept
  if (line.empty()) {
    if (x->status >= 200) x->headers_done = true;
    return len;
  }
  if (line.front() == ' ' || line.front() == '\t') {
    // Obsolete line folding continues the previous field's value.
    if (!x->fields.empty()) {
      auto more = TrimSpace(line);
      auto& value = x->fields.back().second;
      if (!more.empty()) {
        if (!value.empty()) value += ' ';
        value.append(more);
      }
    }
    return len;
  }
  auto colon = line.find(':');
  if (colon == std::string_view::npos) return len;
  x->fields.emplace_back(TrimSpace(line.substr(0, colon)), TrimSpace(line.substr(colon + 1)));
  return len;
}

size_t OnBody(char* data, size_t size, size_t count, void* user) {
  auto* x = static_cast<Exchange*>(user);
  const size_t len = size * count;
  const size_t room = x->max_body - std::min(x->max_body, x->body.size());
  if (len > room) {
    // Keep what fits and end the transfer: the short count makes curl stop
    // with a write error, which Do recognises by `truncated` as success.
    x->body.append(data, room);
    x->truncated = true;
    return room;
  }
  x->body.append(data, len);
  return len;
}

struct Origin {
  std::string scheme, host, port;
  bool operator==(const Origin&) const = default;
};

bool OriginOf(const std::string& url, Origin* out) {
  UrlPtr u(Curl().url());
  if (!u || Curl().url_set(u.get(), CURLUPART_URL, url.c_str(), 0) != CURLUE_OK) return false;
  auto part = [&](CURLUPart which, unsigned flags, std::string* dst) {
    char* text = nullptr;
    if (Curl().url_get(u.get(), which, &text, flags) != CURLUE_OK) return false;
    *dst = Lower(text);
    Curl().free(text);
    return true;
  };
  return part(CURLUPART_SCHEME, 0, &out->scheme) && part(CURLUPART_HOST, 0, &out->host) &&
         part(CURLUPART_PORT, CURLU_DEFAULT_PORT, &out->port);
}

// Wakes a multi handle from another thread when the context is cancelled.
// The callback may still be running when the transfer ends, so the handle is
// reached only under the lock and cleared before it goes back to the pool.
class CancelWaker {
 public:
  CancelWaker(const base::Context& ctx, CURLM* multi) : target_(std::make_shared<Target>()) {
    target_->multi = multi;
    registration_ = ctx.OnCancel([t = target_] {
      std::lock_guard<std::mutex> lock(t->mu);
      if (t->multi != nullptr) Curl().multi_wakeup(t->multi);
    });
  }
  ~CancelWaker() {
    registration_ = base::CallbackRegistration();
    std::lock_guard<std::mutex> lock(target_->mu);
    target_->multi = nullptr;
  }
  CancelWaker(const CancelWaker&) = delete;
  CancelWaker& operator=(const CancelWaker&) = delete;

 private:
  struct Target {
    std::mutex mu;
    CURLM* multi = nullptr;
  };
  std::shared_ptr<Target> target_;
  base::CallbackRegistration registration_;
};

// Keeps an easy handle attached to a multi handle for one transfer.
class Attached {
 public:
  Attached(CURLM* multi, CURL* easy) : multi_(multi), easy_(easy) {
    ok_ = Curl().multi_add_handle(multi, easy) == CURLM_OK;
  }
  ~Attached() {
    if (ok_) Curl().multi_remove_handle(multi_, easy_);
  }
  bool ok() const { return ok_; }
  Attached(const Attached&) = delete;
  Attached& operator=(const Attached&) = delete;

 private:
  CURLM* multi_;
  CURL* easy_;
  bool ok_ = false;
};

void Deliver(Exchange* x, HttpResponse* resp, base::Error body_error) {
  resp->status = x->status;
  resp->headers = HttpHeaders();
  for (auto& [name, value] : x->fields) resp->headers.Add(std::move(name), std::move(value));
  resp->body = std::move(x->body);
  resp->body_error = std::move(body_error);
}

class CurlDoer final : public HttpRequestDoer {
 public:
  explicit CurlDoer(CurlDoerOptions options) : options_(options), loaded_(LoadCurl(&load_error_) != nullptr) {}

  base::Error Do(const base::Context& ctx, const HttpRequest& req, HttpResponse* resp) override;

 private:
  static constexpr size_t kMaxIdle = 16;

  // Idle multi handles keep their connection caches, so a pooled handle can
  // reuse a connection to the platform from an earlier call.
  MultiPtr Take() {
    {
      std::lock_guard<std::mutex> lock(mu_);
      if (!idle_.empty()) {
        MultiPtr m = std::move(idle_.back());
        idle_.pop_back();
        return m;
      }
    }
    return MultiPtr(Curl().multi_init());
  }
  void Give(MultiPtr m) {
    std::lock_guard<std::mutex> lock(mu_);
    if (idle_.size() < kMaxIdle) idle_.push_back(std::move(m));
  }

  base::Error Configure(CURL* easy, const HttpRequest& req, Exchange* x, char* errbuf, SlistPtr* headers) const;
  // Drives one transfer to its end. Returns the context's error when it ends
  // first; when the client's own time-out passes, sets *timed_out instead.
  base::Error Run(const base::Context& ctx, CURLM* multi, CURL* easy, std::optional<base::SteadyTime> own_deadline,
                  CURLcode* result, bool* timed_out) const;
  base::Error TimedOut() const {
    return base::Error::New("no complete answer within the HTTP client's time-out of " +
                            base::FormatDuration(options_.timeout));
  }

  CurlDoerOptions options_;
  std::string load_error_;
  bool loaded_;
  std::mutex mu_;
  std::vector<MultiPtr> idle_;
};

base::Error CurlDoer::Configure(CURL* easy, const HttpRequest& req, Exchange* x, char* errbuf,
                                SlistPtr* headers) const {
  if (!IsToken(req.method)) return base::Error::New("invalid HTTP method \"" + req.method + "\"");
  Curl().easy_setopt(easy, CURLOPT_URL, req.url.c_str());
  Curl().easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "http,https");
  Curl().easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
  Curl().easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
  Curl().easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
  Curl().easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 0L);  // Do follows them itself, same origin only
  Curl().easy_setopt(easy, CURLOPT_TCP_KEEPALIVE, 1L);
  Curl().easy_setopt(easy, CURLOPT_ERRORBUFFER, errbuf);
  Curl().easy_setopt(easy, CURLOPT_HEADERFUNCTION, &OnHeader);
  Curl().easy_setopt(easy, CURLOPT_HEADERDATA, x);
  Curl().easy_setopt(easy, CURLOPT_WRITEFUNCTION, &OnBody);
  Curl().easy_setopt(easy, CURLOPT_WRITEDATA, x);

  const std::string& m = req.method;
  bool sends_fields = false;
  if (req.body) {
    Curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(req.body->size()));
    Curl().easy_setopt(easy, CURLOPT_POSTFIELDS, req.body->data());
    sends_fields = true;
  } else if (m == "GET") {
    Curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);
  } else if (m == "HEAD") {
    Curl().easy_setopt(easy, CURLOPT_NOBODY, 1L);
  } else if (m == "POST" || m == "PUT" || m == "PATCH") {
    // An empty body with "Content-Length: 0", as servers expect for these.
    Curl().easy_setopt(easy, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(0));
    Curl().easy_setopt(easy, CURLOPT_POSTFIELDS, "");
    sends_fields = true;
  } else {
    Curl().easy_setopt(easy, CURLOPT_HTTPGET, 1L);  // DELETE and others: no body
  }
  // Body fields make curl send POST, no fields GET; any other method is named.
  if (sends_fields ? m != "POST" : (m != "GET" && m != "HEAD")) {
    Curl().easy_setopt(easy, CURLOPT_CUSTOMREQUEST, m.c_str());
  }

  // curl_slist_append returns the head of the list (new only on the first
  // append) and leaves the list alone when it fails.
  auto append = [&](const std::string& line) {
    curl_slist* head = Curl().slist_append(headers->get(), line.c_str());
    if (head == nullptr) return false;
    if (headers->get() == nullptr) headers->reset(head);
    return true;
  };
  for (const auto& [name, value] : req.headers.All()) {
    if (!IsToken(name)) return base::Error::New("invalid HTTP header name \"" + name + "\"");
    if (!IsSafeValue(value)) return base::Error::New("invalid value for the HTTP header " + name);
    // curl works out the length of what it sends itself.
    if (strcasecmp(name.c_str(), "Content-Length") == 0) continue;
    // "Name;" is curl's way of sending a header with an empty value.
    if (!append(value.empty() ? name + ";" : name + ": " + value)) return base::Error::New("out of memory");
  }
  // No "Expect: 100-continue" round trip, and no form content type that curl
  // would otherwise put on a body given without one.
  if (!append("Expect:")) return base::Error::New("out of memory");
  if (sends_fields && !req.headers.Has("Content-Type") && !append("Content-Type:")) {
    return base::Error::New("out of memory");
  }
  Curl().easy_setopt(easy, CURLOPT_HTTPHEADER, headers->get());
  return base::Error();
}

base::Error CurlDoer::Run(const base::Context& ctx, CURLM* multi, CURL* easy,
                          std::optional<base::SteadyTime> own_deadline, CURLcode* result, bool* timed_out) const {
  Attached attached(multi, easy);
  if (!attached.ok()) return base::Error::New("could not start the HTTP transfer");
  for (;;) {
    int running = 0;
    CURLMcode mc = Curl().multi_perform(multi, &running);
    if (mc != CURLM_OK) return base::Error::New(std::string("HTTP transfer failed: ") + Curl().multi_strerror(mc));
    int left = 0;
    while (CURLMsg* msg = Curl().multi_info_read(multi, &left)) {
      if (msg->msg == CURLMSG_DONE && msg->easy_handle == easy) {
        *result = msg->data.result;
        return base::Error();
      }
    }
    if (auto e = ctx.Err(); !e.ok()) return e;
    auto now = SteadyClock::now();
    if (own_deadline && now >= *own_deadline) {
      *timed_out = true;
      return base::Error();
    }
    // Cancellation wakes the poll; deadlines do not, so the wait ends at
    // the nearer of the two deadlines.
    auto limit = own_deadline;
    if (auto d = ctx.Deadline(); d && (!limit || *d < *limit)) limit = d;
    long wait_ms = 1000;
    if (limit) {
      auto left_ms = std::chrono::ceil<std::chrono::milliseconds>(*limit - now).count();
      wait_ms = std::clamp<long>(static_cast<long>(std::min<int64_t>(left_ms, 1000)), 1, 1000);
    }
    mc = Curl().multi_poll(multi, nullptr, 0, static_cast<int>(wait_ms), nullptr);
    if (mc != CURLM_OK) return base::Error::New(std::string("HTTP transfer failed: ") + Curl().multi_strerror(mc));
  }
}

base::Error CurlDoer::Do(const base::Context& ctx, const HttpRequest& req, HttpResponse* resp) {
  if (auto e = ctx.Err(); !e.ok()) return e;
  if (!loaded_) return base::Error::New("no HTTP client: " + load_error_);
  std::optional<base::SteadyTime> own_deadline;
  if (options_.timeout.count() > 0) own_deadline = SteadyClock::now() + options_.timeout;

  MultiPtr multi = Take();
  if (!multi) return base::Error::New("could not start the HTTP transfer");
  base::Error result;
  {
    CancelWaker waker(ctx, multi.get());
    HttpRequest cur = req;
    for (int hop = 0;; hop++) {
      Exchange x;
      x.max_body = options_.max_body_bytes;
      EasyPtr easy(Curl().easy_init());
      if (!easy) {
        result = base::Error::New("could not start the HTTP transfer");
        break;
      }
      char errbuf[CURL_ERROR_SIZE] = {0};
      SlistPtr headers;
      result = Configure(easy.get(), cur, &x, errbuf, &headers);
      if (!result.ok()) break;
      CURLcode code = CURLE_OK;
      bool timed_out = false;
      result = Run(ctx, multi.get(), easy.get(), own_deadline, &code, &timed_out);
      if (!result.ok()) break;
      if (code == CURLE_WRITE_ERROR && x.truncated) code = CURLE_OK;
      const bool redirect = x.status >= 300 && x.status < 400;
      if (timed_out) {
        // Past the headers the time-out is a failure to read the body.
        if (x.headers_done && !redirect) {
          Deliver(&x, resp, TimedOut());
        } else {
          result = TimedOut();
        }
        break;
      }
      if (code != CURLE_OK) {
        std::string why = errbuf[0] != 0 ? std::string(errbuf) : std::string(Curl().easy_strerror(code));
        if (x.headers_done && !redirect) {
          // The answer is there; only its body is incomplete.
          Deliver(&x, resp, base::Error::New("reading the answer body failed: " + why));
          break;
        }
        result = base::Error::New("HTTP request failed: " + why);
        break;
      }
      if (!x.headers_done) {
        result = base::Error::New("HTTP request failed: the connection closed inside the answer's headers");
        break;
      }
      if (redirect) {
        char* target = nullptr;
        Curl().easy_getinfo(easy.get(), CURLINFO_REDIRECT_URL, &target);
        const int s = x.status;
        if (target == nullptr || (s != 301 && s != 302 && s != 303 && s != 307 && s != 308)) {
          result = base::Error::New("the server answered HTTP " + std::to_string(s) + " without a redirect to follow");
          break;
        }
        Origin from, to;
        if (!OriginOf(cur.url, &from) || !OriginOf(target, &to) || !(from == to)) {
          // The request carries the bearer token: it goes to the API host only.
          result = base::Error::New("refused to follow a redirect from " + from.scheme + "://" + from.host + ":" +
                                    from.port + " to another origin");
          break;
        }
        if (hop >= options_.max_redirects) {
          result = base::Error::New("stopped after " + std::to_string(options_.max_redirects) + " redirects");
          break;
        }
        if (s != 307 && s != 308 && cur.method != "GET" && cur.method != "HEAD") {
          // 301, 302 and 303 turn a write into a plain read of the new place.
          cur.method = "GET";
          cur.body.reset();
          cur.headers.Del("Content-Type");
        }
        cur.url = target;
        continue;
      }
      Deliver(&x, resp, base::Error());
      break;
    }
  }
  Give(std::move(multi));
  return result;
}

}  // namespace

std::shared_ptr<HttpRequestDoer> NewCurlDoer(CurlDoerOptions options) { return std::make_shared<CurlDoer>(options); }

}  // namespace klapi
