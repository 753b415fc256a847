// The libcurl sender against servers on the loopback interface: a
// cpp-httplib server for well-formed answers and a raw socket server for
// answers that break off.
#include "internal/klapi/curl_doer.h"

#include <arpa/inet.h>
#include <gtest/gtest.h>
// The default backlog of 5 resets connections under a burst of parallel
// connections, which these tests can open.
#define CPPHTTPLIB_LISTEN_BACKLOG 128
#include <httplib.h>
#include <netinet/in.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "base/context.h"
#include "base/error.h"

namespace klapi {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// An httplib server on 127.0.0.1 that records what it was sent.
class Loopback {
 public:
  explicit Loopback(std::unique_ptr<httplib::Server> svr = std::make_unique<httplib::Server>())
      : owned_(std::move(svr)), svr_(*owned_) {
    port_ = svr_.bind_to_any_port("127.0.0.1");
    svr_.set_keep_alive_max_count(100);
  }
  // Release comes first: a handler still blocked in Hold would otherwise keep its worker busy for
  // up to ten seconds while stop waits for the server to wind down.
  ~Loopback() {
    Release();
    svr_.stop();
    if (thread_.joinable()) thread_.join();
  }
  // Routes are registered through this reference, and only before Start.
  httplib::Server& svr() { return svr_; }
  // Call after the routes are set: the socket already listens, so requests
  // queue until the accept loop runs.
  void Start() {
    // The accept loop runs on its own thread and uses the socket the constructor bound.
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    // stop() before the accept loop runs would be lost, so wait for it.
    while (!svr_.is_running()) std::this_thread::sleep_for(1ms);
  }
  // Always a plain http URL; the TLS test builds its https URL from port() instead.
  std::string Url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

  // A gate that slow handlers wait on, opened at the end of the test.
  void Hold() {
    // The ten-second cap ends a handler that is never released. Once released_ is set, every later
    // Hold returns at once.
    std::unique_lock<std::mutex> lock(mu_);
    cv_.wait_for(lock, 10s, [&] { return released_; });
  }
  // released_ is never reset, so one call opens the gate for the rest of the server's life.
  void Release() {
    std::lock_guard<std::mutex> lock(mu_);
    released_ = true;
    cv_.notify_all();
  }

  // A copy of what a handler saw, kept so the test can check it after the handler has returned.
  struct Seen {
    std::string method, path, body;
    httplib::Headers headers;
  };
  // Handlers run on the server's worker threads, so the record is guarded by the same mutex as the
  // gate.
  void Note(const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(mu_);
    seen_.push_back({req.method, req.path, req.body, req.headers});
  }
  // Returns a copy, so the test can read it while handlers may still be adding to the list.
  std::vector<Seen> seen() {
    std::lock_guard<std::mutex> lock(mu_);
    return seen_;
  }

 private:
  // Declared before svr_, so it is built first and svr_ can refer to the object it owns.
  std::unique_ptr<httplib::Server> owned_;
  httplib::Server& svr_;
  int port_ = 0;
  std::thread thread_;
  std::mutex mu_;
  std::condition_variable cv_;
  bool released_ = false;
  std::vector<Seen> seen_;
};

// Accepts one connection, reads the request head and writes `reply` raw,
// then closes the connection.
class RawServer {
 public:
  // Binding to port 0 lets the kernel pick a free port, and getsockname reads it back. The thread
  // serves one connection only. It reads until the blank line that ends the request head, or until
  // EOF or an error, then writes the reply as given, even a cut-off one, and closes the
  // connection. With an empty reply it closes without writing anything.
  explicit RawServer(std::string reply) : reply_(std::move(reply)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    listen(fd_, 4);
    socklen_t len = sizeof addr;
    getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len);
    port_ = ntohs(addr.sin_port);
    thread_ = std::thread([this] {
      // When no client ever connects, the destructor's shutdown is what ends this wait. accept
      // then fails and the thread returns, so join can finish.
      int c = accept(fd_, nullptr, nullptr);
      if (c < 0) return;
      std::string head;
      char buf[4096];
      // Any request body is left unread. These tests send only GETs, whose head is the whole
      // request.
      while (head.find("\r\n\r\n") == std::string::npos) {
        ssize_t n = read(c, buf, sizeof buf);
        if (n <= 0) break;
        head.append(buf, static_cast<size_t>(n));
      }
      // A short write is not retried; the replies are only a few dozen bytes.
      if (!reply_.empty()) (void)!write(c, reply_.data(), reply_.size());
      close(c);
    });
  }
  // shutdown comes before close so a thread still blocked in accept wakes before the join.
  ~RawServer() {
    shutdown(fd_, SHUT_RDWR);
    close(fd_);
    thread_.join();
  }
  std::string Url() const { return "http://127.0.0.1:" + std::to_string(port_) + "/x"; }

 private:
  std::string reply_;
  int fd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

// A request with no headers and no body; tests add what they need.
HttpRequest Req(std::string method, std::string url) {
  HttpRequest r;
  r.method = std::move(method);
  r.url = std::move(url);
  return r;
}

// Repeated answer headers come back in arrival order, and lookups ignore case. A request header
// added twice reaches the server as two lines.
TEST(CurlDoer, AnswerWithRepeatedHeadersAndBody) {
  Loopback lb;
  lb.svr().Get("/ok", [&](const httplib::Request& req, httplib::Response& res) {
    lb.Note(req);
    res.set_header("X-Multi", "one");
    res.set_header("X-Multi", "two");
    res.set_header("X-Request-Id", "req-1");
    res.set_content("{\"data\":1}", "application/json");
  });
  lb.Start();
  auto doer = NewCurlDoer();
  auto req = Req("GET", lb.Url("/ok"));
  req.headers.Add("Authorization", "Bearer t");
  req.headers.Add("X-Twice", "a");
  req.headers.Add("X-Twice", "b");
  HttpResponse resp;
  ASSERT_TRUE(doer->Do(base::Context::Background(), req, &resp).ok());
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "{\"data\":1}");
  EXPECT_TRUE(resp.body_error.ok());
  EXPECT_EQ(resp.headers.Values("x-multi"), (std::vector<std::string>{"one", "two"}));
  EXPECT_EQ(resp.headers.Get("X-REQUEST-ID"), "req-1");
  auto seen = lb.seen();
  ASSERT_EQ(seen.size(), 1u);
  const auto& h = seen[0].headers;
  EXPECT_EQ(h.count("X-Twice"), 2u);
  EXPECT_EQ(h.find("Authorization")->second, "Bearer t");
}

// A 204 has no body, so Deliver gets an empty body and no body error.
TEST(CurlDoer, NoContentAnswer) {
  Loopback lb;
  lb.svr().Delete("/gone", [](const httplib::Request&, httplib::Response& res) { res.status = 204; });
  lb.Start();
  HttpResponse resp;
  ASSERT_TRUE(NewCurlDoer()->Do(base::Context::Background(), Req("DELETE", lb.Url("/gone")), &resp).ok());
  EXPECT_EQ(resp.status, 204);
  EXPECT_EQ(resp.body, "");
  EXPECT_TRUE(resp.body_error.ok());
}

// Which method, body and content headers reach the server for each kind of
// request: a write without a body carries neither a body nor Content-Type.
TEST(CurlDoer, MethodsBodiesAndContentType) {
  Loopback lb;
  auto note = [&](const httplib::Request& req, httplib::Response& res) {
    lb.Note(req);
    res.status = 200;
  };
  lb.svr().Post("/r", note);
  lb.svr().Put("/r", note);
  lb.svr().Patch("/r", note);
  lb.svr().Delete("/r", note);
  lb.svr().Get("/r", note);
  lb.Start();
  auto doer = NewCurlDoer();
  struct Case {
    std::string method;
    std::optional<std::string> body;
    std::string content_type;
  };
  // 2 MiB, so curl would add Expect: 100-continue if Configure did not send an empty "Expect:"
  // line.
  const std::string big(2 << 20, 'x');  // large enough that curl would ask to Expect: 100-continue
  // In the first five cases there is no body. POST, PUT and PATCH still send an empty body with
  // Content-Length 0, and the empty "Content-Type:" line keeps curl's form type off them. DELETE
  // and GET send nothing.
  std::vector<Case> cases = {
      {"POST", std::nullopt, ""},        {"PUT", std::nullopt, ""},    {"PATCH", std::nullopt, ""},
      {"DELETE", std::nullopt, ""},      {"GET", std::nullopt, ""},    {"POST", "{\"a\":1}", "application/json"},
      {"PUT", "{}", "application/json"}, {"PATCH", big, "text/plain"},
  };
  // The calls run one after another, so seen[i] belongs to cases[i].
  for (const auto& c : cases) {
    auto req = Req(c.method, lb.Url("/r"));
    req.body = c.body;
    if (!c.content_type.empty()) req.headers.Add("Content-Type", c.content_type);
    HttpResponse resp;
    ASSERT_TRUE(doer->Do(base::Context::Background(), req, &resp).ok()) << c.method;
    EXPECT_EQ(resp.status, 200) << c.method;
  }
  auto seen = lb.seen();
  ASSERT_EQ(seen.size(), cases.size());
  for (size_t i = 0; i < cases.size(); i++) {
    const auto& s = seen[i];
    const auto& c = cases[i];
    SCOPED_TRACE(c.method + (c.body ? " with body" : " without body"));
    EXPECT_EQ(s.method, c.method);
    EXPECT_EQ(s.body, c.body.value_or(""));
    // No case may carry Expect, with or without a body.
    EXPECT_EQ(s.headers.count("Expect"), 0u);
    // Content-Type reaches the server only when the request set one itself.
    EXPECT_EQ(s.headers.count("Content-Type"), c.content_type.empty() ? 0u : 1u);
    if (!c.content_type.empty()) {
      EXPECT_EQ(s.headers.find("Content-Type")->second, c.content_type);
    }
  }
}

// The handler holds until the Loopback is destroyed, so only the cancellation can end the call.
TEST(CurlDoer, CancelledContextEndsSlowAnswerPromptly) {
  Loopback lb;
  lb.svr().Get("/slow", [&](const httplib::Request&, httplib::Response& res) {
    lb.Hold();
    res.set_content("late", "text/plain");
  });
  lb.Start();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  std::thread canceller([cancel = cancel] {
    std::this_thread::sleep_for(50ms);
    cancel();
  });
  auto start = Clock::now();
  HttpResponse resp;
  base::Error err = NewCurlDoer()->Do(ctx, Req("GET", lb.Url("/slow")), &resp);
  auto took = Clock::now() - start;
  canceller.join();
  // The error is the context's own cancellation, not a transport error.
  EXPECT_TRUE(err.Is(base::Cancelled())) << err.Message();
  // Run waits up to 1000 ms in each poll. Only CancelWaker's wake-up lets the call end well before
  // that.
  EXPECT_LT(took, 600ms);  // the wake-up, not curl's once-a-second tick
}

// Deadlines do not wake the poll. Run cuts each wait to the time left before the context deadline,
// so a 100 ms deadline ends the call after about 100 ms.
TEST(CurlDoer, ContextDeadlineEndsSlowAnswer) {
  Loopback lb;
  lb.svr().Get("/slow", [&](const httplib::Request&, httplib::Response&) { lb.Hold(); });
  lb.Start();
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 100ms);
  auto start = Clock::now();
  HttpResponse resp;
  base::Error err = NewCurlDoer()->Do(ctx, Req("GET", lb.Url("/slow")), &resp);
  EXPECT_TRUE(err.Is(base::DeadlineExceeded())) << err.Message();
  EXPECT_LT(Clock::now() - start, 700ms);
}

// Do checks the context before anything else, so the server never sees a request.
TEST(CurlDoer, AlreadyCancelledContextSendsNothing) {
  Loopback lb;
  lb.svr().Get("/x", [&](const httplib::Request& req, httplib::Response&) { lb.Note(req); });
  lb.Start();
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  HttpResponse resp;
  EXPECT_TRUE(NewCurlDoer()->Do(ctx, Req("GET", lb.Url("/x")), &resp).Is(base::Cancelled()));
  EXPECT_TRUE(lb.seen().empty());
}

// The client's own time-out is a transport failure before the headers and a
// body failure after them; either way not the caller's context error.
TEST(CurlDoer, OwnTimeOut) {
  // /head never sends its headers. /body sends its headers and a first chunk, then holds.
  Loopback lb;
  lb.svr().Get("/head", [&](const httplib::Request&, httplib::Response&) { lb.Hold(); });
  lb.svr().Get("/body", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("text/plain", [&](size_t offset, httplib::DataSink& sink) {
      // The first call writes "start" and returns true, so the server asks again. The second call
      // blocks in Hold and then ends the answer.
      if (offset == 0) {
        sink.write("start", 5);
        return true;
      }
      lb.Hold();
      return false;
    });
  });
  lb.Start();
  // A 150 ms client time-out, and contexts that have no deadline.
  auto doer = NewCurlDoer({.timeout = 150ms});
  HttpResponse resp;
  base::Error err = doer->Do(base::Context::Background(), Req("GET", lb.Url("/head")), &resp);
  ASSERT_FALSE(err.ok());
  // The time-out is the client's own, so it is not reported as the context's DeadlineExceeded.
  EXPECT_FALSE(err.Is(base::DeadlineExceeded()));
  EXPECT_NE(err.Message().find("time-out"), std::string::npos) << err.Message();

  HttpResponse resp2;
  // The headers were complete, so Do succeeds, and the time-out shows up as body_error.
  ASSERT_TRUE(doer->Do(base::Context::Background(), Req("GET", lb.Url("/body")), &resp2).ok());
  EXPECT_EQ(resp2.status, 200);
  EXPECT_FALSE(resp2.body_error.ok());
}

TEST(CurlDoer, ConnectionClosedMidBodyIsABodyError) {
  // The head promises 100 bytes but only 7 arrive before the close. Status and headers are still
  // delivered, with the short body and a body error.
  RawServer raw("HTTP/1.1 200 OK\r\nContent-Length: 100\r\nX-Request-Id: r9\r\n\r\npartial");
  HttpResponse resp;
  ASSERT_TRUE(NewCurlDoer()->Do(base::Context::Background(), Req("GET", raw.Url()), &resp).ok());
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.headers.Get("X-Request-Id"), "r9");
  EXPECT_EQ(resp.body, "partial");
  EXPECT_FALSE(resp.body_error.ok());
}

TEST(CurlDoer, ConnectionClosedBeforeHeadersIsAnError) {
  // One reply closes without a byte; the other breaks off inside a header line. Either way
  // headers_done is never set, so Do fails.
  for (std::string reply : {std::string(), std::string("HTTP/1.1 200 OK\r\nContent-Le")}) {
    RawServer raw(reply);
    HttpResponse resp;
    base::Error err = NewCurlDoer()->Do(base::Context::Background(), Req("GET", raw.Url()), &resp);
    EXPECT_FALSE(err.ok()) << "reply: " << reply;
  }
}

// Connecting to this port is refused, so Do fails before any answer.
TEST(CurlDoer, NothingListening) {
  // A port that was bound and closed again, so nothing listens there.
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  ASSERT_EQ(bind(fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  socklen_t len = sizeof addr;
  getsockname(fd, reinterpret_cast<sockaddr*>(&addr), &len);
  close(fd);
  int port = ntohs(addr.sin_port);
  HttpResponse resp;
  auto url = "http://127.0.0.1:" + std::to_string(port) + "/";
  EXPECT_FALSE(NewCurlDoer()->Do(base::Context::Background(), Req("GET", url), &resp).ok());
}

// An endless answer: the sender keeps the first bytes up to the limit, ends
// the transfer itself and reports success.
TEST(CurlDoer, BodyCutAtLimit) {
  // Each call writes another 64 KiB chunk, so the answer never ends on its own.
  Loopback lb;
  lb.svr().Get("/endless", [](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [](size_t, httplib::DataSink& sink) {
      static const std::string chunk(64 << 10, 'y');
      return sink.write(chunk.data(), chunk.size());
    });
  });
  lb.svr().Get("/exact", [](const httplib::Request&, httplib::Response& res) {
    // Exactly the limit. On the last chunk room equals the chunk's size, which is not "more than
    // room", so nothing is cut and the transfer ends normally.
    res.set_content(std::string(8 << 20, 'z'), "application/json");
  });
  lb.Start();
  auto doer = NewCurlDoer();
  HttpResponse resp;
  // The default limit is 8 << 20 bytes, 8 MiB. OnBody returns a short count, and Do takes the
  // write error as success because truncated is set.
  ASSERT_TRUE(doer->Do(base::Context::Background(), Req("GET", lb.Url("/endless")), &resp).ok());
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body.size(), size_t{8} << 20);
  EXPECT_TRUE(resp.body_error.ok());

  HttpResponse exact;
  ASSERT_TRUE(doer->Do(base::Context::Background(), Req("GET", lb.Url("/exact")), &exact).ok());
  EXPECT_EQ(exact.body.size(), size_t{8} << 20);
  EXPECT_TRUE(exact.body_error.ok());
}

TEST(CurlDoer, SameOriginRedirects) {
  Loopback lb;
  // Relative Location with 301. /moved answers 308 and /see-other answers 303 with an absolute
  // URL, all on the same origin.
  lb.svr().Get("/old", [&](const httplib::Request& req, httplib::Response& res) {
    lb.Note(req);
    res.set_redirect("/new", 301);
  });
  lb.svr().Post("/moved", [&](const httplib::Request& req, httplib::Response& res) {
    lb.Note(req);
    res.set_redirect("/new", 308);
  });
  lb.svr().Post("/see-other", [&](const httplib::Request& req, httplib::Response& res) {
    lb.Note(req);
    res.set_redirect(lb.Url("/new"), 303);
  });
  auto fin = [&](const httplib::Request& req, httplib::Response& res) {
    lb.Note(req);
    res.set_content("here", "text/plain");
  };
  lb.svr().Get("/new", fin);
  lb.svr().Post("/new", fin);
  lb.Start();
  auto doer = NewCurlDoer();

  HttpResponse resp;
  ASSERT_TRUE(doer->Do(base::Context::Background(), Req("GET", lb.Url("/old")), &resp).ok());
  EXPECT_EQ(resp.status, 200);
  EXPECT_EQ(resp.body, "here");

  auto post = Req("POST", lb.Url("/moved"));
  post.body = "{\"k\":1}";
  post.headers.Add("Content-Type", "application/json");
  post.headers.Add("Idempotency-Key", "tf-1");
  // resp is reused; each Do overwrites it.
  ASSERT_TRUE(doer->Do(base::Context::Background(), post, &resp).ok());
  post.url = lb.Url("/see-other");
  ASSERT_TRUE(doer->Do(base::Context::Background(), post, &resp).ok());

  auto seen = lb.seen();
  // Six requests in order: /old and /new, /moved and /new, /see-other and /new.
  ASSERT_EQ(seen.size(), 6u);
  EXPECT_EQ(seen[1].path, "/new");
  // 308 keeps the method, the body and the headers.
  EXPECT_EQ(seen[3].method, "POST");
  EXPECT_EQ(seen[3].body, "{\"k\":1}");
  EXPECT_EQ(seen[3].headers.find("Idempotency-Key")->second, "tf-1");
  // 303 turns the write into a read without a body.
  EXPECT_EQ(seen[5].method, "GET");
  EXPECT_EQ(seen[5].body, "");
  EXPECT_EQ(seen[5].headers.count("Content-Type"), 0u);
}

TEST(CurlDoer, RefusedRedirects) {
  // A second server on another port, so a different origin.
  Loopback other;
  other.svr().Get("/steal", [&](const httplib::Request& req, httplib::Response&) { other.Note(req); });
  other.Start();
  Loopback lb;
  // set_redirect with no status gives a 302 to the other server, which Do refuses before sending.
  lb.svr().Get("/away",
               [&](const httplib::Request&, httplib::Response& res) { res.set_redirect(other.Url("/steal")); });
  lb.svr().Get("/loop", [&](const httplib::Request& req, httplib::Response& res) {
    lb.Note(req);
    // Redirects to itself with 307. hop counts 0 to 10, and the redirect answering the eleventh
    // request hits max_redirects of 10.
    res.set_redirect("/loop", 307);
  });
  // A 302 with no Location, so CURLINFO_REDIRECT_URL gives null.
  lb.svr().Get("/bare", [](const httplib::Request&, httplib::Response& res) { res.status = 302; });
  // 304 is a 3xx outside 301, 302, 303, 307 and 308, so it is an error.
  lb.svr().Get("/not-modified", [](const httplib::Request&, httplib::Response& res) { res.status = 304; });
  lb.Start();
  auto doer = NewCurlDoer();
  for (const char* path : {"/away", "/loop", "/bare", "/not-modified"}) {
    auto req = Req("GET", lb.Url(path));
    req.headers.Add("Authorization", "Bearer secret");
    HttpResponse resp;
    base::Error err = doer->Do(base::Context::Background(), req, &resp);
    EXPECT_FALSE(err.ok()) << path;
    // No error message may repeat the Authorization value.
    EXPECT_EQ(err.Message().find("secret"), std::string::npos);
  }
  EXPECT_TRUE(other.seen().empty());  // the token never left the origin
  // Only /loop notes requests: the first one and ten followed redirects.
  EXPECT_EQ(lb.seen().size(), 11u);   // the first request and 10 redirects
}

// In order: CR/LF in a header value, a space in a header name, a method that is not a token, and a
// file URL. Configure rejects the first three before any transfer. The last fails because curl is
// limited to http and https.
TEST(CurlDoer, RefusesUnsafeRequests) {
  Loopback lb;
  lb.svr().Get("/x", [&](const httplib::Request& req, httplib::Response&) { lb.Note(req); });
  lb.Start();
  auto doer = NewCurlDoer();
  std::vector<HttpRequest> bad;
  bad.push_back(Req("GET", lb.Url("/x")));
  bad.back().headers.Add("Authorization", "Bearer t\r\nX-Injected: 1");
  bad.push_back(Req("GET", lb.Url("/x")));
  bad.back().headers.Add("Bad Name", "v");
  bad.push_back(Req("GET /x HTTP/1.1\r\n", lb.Url("/x")));
  bad.push_back(Req("GET", "file:///etc/passwd"));
  for (const auto& req : bad) {
    HttpResponse resp;
    EXPECT_FALSE(doer->Do(base::Context::Background(), req, &resp).ok()) << req.url;
  }
  EXPECT_TRUE(lb.seen().empty());
}

// A self-signed certificate for 127.0.0.1, made in memory.
struct SelfSigned {
  SelfSigned() {
    key = EVP_EC_gen("P-256");
    cert = X509_new();
    X509_set_version(cert, 2);
    ASN1_INTEGER_set(X509_get_serialNumber(cert), 1);
    X509_gmtime_adj(X509_getm_notBefore(cert), -60);
    X509_gmtime_adj(X509_getm_notAfter(cert), 3600);
    X509_set_pubkey(cert, key);
    X509_NAME* name = X509_get_subject_name(cert);
    X509_NAME_add_entry_by_txt(name, "CN", MBSTRING_ASC, reinterpret_cast<const unsigned char*>("127.0.0.1"), -1, -1,
                               0);
    X509_set_issuer_name(cert, name);
    X509_sign(cert, key, EVP_sha256());
  }
  ~SelfSigned() {
    X509_free(cert);
    EVP_PKEY_free(key);
  }
  EVP_PKEY* key = nullptr;
  X509* cert = nullptr;
};

// The peer is always verified: an untrusted certificate ends the call
// before anything reaches the handler.
TEST(CurlDoer, UntrustedCertificateIsRefused) {
  SelfSigned id;
  ASSERT_NE(id.key, nullptr);
  // An SSLServer takes the place of the default plain server.
  Loopback lb(std::make_unique<httplib::SSLServer>(id.cert, id.key));
  lb.svr().Get("/x", [&](const httplib::Request& req, httplib::Response& res) {
    lb.Note(req);
    res.set_content("secret", "text/plain");
  });
  lb.Start();
  HttpResponse resp;
  auto url = "https://127.0.0.1:" + std::to_string(lb.port()) + "/x";
  EXPECT_FALSE(NewCurlDoer()->Do(base::Context::Background(), Req("GET", url), &resp).ok());
  // The TLS handshake fails, so the handler never runs.
  EXPECT_TRUE(lb.seen().empty());
}

// Many calls at once through one sender (its pool of handles is shared).
TEST(CurlDoer, ConcurrentCalls) {
  Loopback lb;
  // The handler echoes the number from the path, so an answer delivered to the wrong call would
  // fail the comparison.
  lb.svr().Get(R"(/n/(\d+))", [](const httplib::Request& req, httplib::Response& res) {
    res.set_content(req.matches[1].str(), "text/plain");
  });
  lb.Start();
  auto doer = NewCurlDoer();
  std::atomic<int> good{0};
  std::vector<std::thread> threads;
  // 8 threads of 20 calls each, 160 in all, through one sender. Each t * 100 + i is distinct
  // because i stays below 100.
  for (int t = 0; t < 8; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < 20; i++) {
        std::string n = std::to_string(t * 100 + i);
        HttpResponse resp;
        if (doer->Do(base::Context::Background(), Req("GET", lb.Url("/n/" + n)), &resp).ok() && resp.body == n) good++;
      }
    });
  }
  for (auto& th : threads) th.join();
  // Every call must succeed and get its own number back.
  EXPECT_EQ(good.load(), 160);
}

}  // namespace
}  // namespace klapi
