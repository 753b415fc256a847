// The client through the real libcurl sender against a loopback server.
#include <gtest/gtest.h>
// The default backlog of 5 resets connections under a burst of parallel
// connections, which these tests can open.
#define CPPHTTPLIB_LISTEN_BACKLOG 128
#include <httplib.h>

#include <atomic>
#include <thread>

#include "base/testing.h"
#include "internal/klclient/call_loop.h"
#include "internal/klclient/client.h"

namespace klclient {
namespace {

using namespace std::chrono_literals;

// Binds the loopback server to a free port before each test. A test registers its handlers and
// then calls Start, and TearDown stops the server and joins its thread.
class Loopback : public ::testing::Test {
 protected:
  void SetUp() override {
    // bind_to_any_port gives the chosen port, or a negative value when binding fails.
    port_ = svr_.bind_to_any_port("127.0.0.1");
    ASSERT_GT(port_, 0);
  }
  void Start() {
    // listen_after_bind blocks until stop, so it runs on its own thread.
    thread_ = std::thread([this] { svr_.listen_after_bind(); });
    // The socket already listens: requests queue until the loop runs.
    while (!svr_.is_running()) std::this_thread::sleep_for(1ms);
  }
  void TearDown() override {
    // stop makes listen_after_bind return. The join only happens when Start actually ran.
    svr_.stop();
    if (thread_.joinable()) thread_.join();
  }
  // Points the client at the loopback "/v1" base with project 42 and the given clock. If New
  // fails, the expectation is recorded and null is returned.
  std::shared_ptr<Client> NewClient(std::shared_ptr<const base::Clock> clock = base::RealClock()) {
    auto c = New("http://127.0.0.1:" + std::to_string(port_) + "/v1", "kvt_secret", "terraform-provider-kalvora/0.11.0",
                 {WithProject(42), WithClock(std::move(clock))});
    EXPECT_TRUE(c.ok());
    return c.value_or(nullptr);
  }

  httplib::Server svr_;
  int port_ = 0;
  std::thread thread_;
};

// The first GET gets a 503 problem and the second succeeds. That proves the read is resent once,
// after one recorded sleep, with the bearer token and the project header. The later POST must
// carry a 35-character idempotency key.
TEST_F(Loopback, ReadIsResentAndHeadersArrive) {
  std::atomic<int> calls{0};
  std::string auth, project, key;
  svr_.Get("/v1/servers/5", [&](const httplib::Request& req, httplib::Response& res) {
    auth = req.get_header_value("Authorization");
    project = req.get_header_value("Kalvora-Project");
    // The post-increment yields the old count, so only the first request gets the 503.
    if (calls++ == 0) {
      res.status = 503;
      res.set_content(R"({"code":"maintenance","title":"Down"})", "application/problem+json");
      return;
    }
    res.set_content(R"({"data":{"id":5,"name":"web","power":true,"status":"running"}})", "application/json");
  });
  svr_.Post("/v1/ssh-keys", [&](const httplib::Request& req, httplib::Response& res) {
    key = req.get_header_value("Idempotency-Key");
    res.status = 201;
    res.set_content(R"({"data":{"id":3,"name":"k"}})", "application/json");
  });
  Start();
  // The fake clock records sleeps instead of waiting, so the backoff between the two attempts
  // costs no time and can be counted.
  auto clock = std::make_shared<base::testing::FakeClock>();
  auto c = NewClient(clock);
  auto s = c->ServerGet(base::Context::Background(), 5);
  ASSERT_TRUE(s.ok()) << s.error().Message();
  EXPECT_EQ(s->Name, "web");
  EXPECT_EQ(calls.load(), 2);
  EXPECT_EQ(clock->Sleeps().size(), 1u);
  EXPECT_EQ(auth, "Bearer kvt_secret");
  EXPECT_EQ(project, "42");

  auto k = c->SshKeyAdd(base::Context::Background(), "k", "ssh-ed25519 AAAA");
  ASSERT_TRUE(k.ok()) << k.error().Message();
  EXPECT_TRUE(k->Created);
  EXPECT_EQ(key.size(), 35u);
}

// 9 << 20 is 9,437,184 bytes. The read must succeed and hand back exactly kMaxBody bytes, so
// cutting a long answer is not treated as an error.
TEST_F(Loopback, LongAnswersAreCutAtEightMiB) {
  svr_.Get("/v1/servers", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content(std::string(9 << 20, ' '), "application/json");
  });
  Start();
  // The production sender under the call loop, as the client wires them.
  klapi::Client api;
  // An empty option list. The doer is then swapped for defaultHTTPDoer, so the request goes
  // through the real sender.
  ASSERT_TRUE(klapi::NewClient("http://127.0.0.1:" + std::to_string(port_) + "/v1", {}, &api).ok());
  api.Client = defaultHTTPDoer();
  // The real clock and a secure random source, as in production.
  CallLoop loop(api.Server, base::RealClock(), base::SecureRandom());
  CallResult r = loop.Read(base::Context::Background(), [&](const base::Context& ctx, klapi::HttpResponse* resp) {
    // Arguments in order: no body, no key, and the last nullopt argument, then the response to
    // fill.
    return rawCall(ctx, api, "GET", "/servers", nullptr, std::nullopt, std::nullopt, resp);
  });
  ASSERT_TRUE(r.err.ok()) << r.err.Message();
  EXPECT_EQ(r.body.size(), kMaxBody);
}

// The server holds its answer for 1500ms while the context expires after 200ms. The call must end
// with DeadlineExceeded well before the server answers, bounded here by 1200ms.
TEST_F(Loopback, AHangingAnswerEndsWithTheContext) {
  svr_.Get("/v1/servers/1", [&](const httplib::Request&, httplib::Response& res) {
    std::this_thread::sleep_for(1500ms);
    res.set_content("{}", "application/json");
  });
  Start();
  auto c = NewClient();
  auto [ctx, cancel] = base::WithTimeout(base::Context::Background(), 200ms);
  auto start = std::chrono::steady_clock::now();
  auto s = c->ServerGet(ctx, 1);
  EXPECT_TRUE(s.error() == base::DeadlineExceeded()) << s.error().Message();
  EXPECT_LT(std::chrono::steady_clock::now() - start, 1200ms);
}

// Six threads share one client, each making three rounds of a server read, an IP allocation and an
// image list.
TEST_F(Loopback, SeveralThreadsShareOneClient) {
  std::atomic<int> served{0};
  // The captured id is echoed back, so each thread can check it got the answer to its own request.
  svr_.Get(R"(/v1/servers/(\d+))", [&](const httplib::Request& req, httplib::Response& res) {
    served++;
    res.set_content(R"({"data":{"id":)" + req.matches[1].str() + R"(,"name":"s"}})", "application/json");
  });
  svr_.Post("/v1/ips", [&](const httplib::Request&, httplib::Response& res) {
    // The pre-increment gives each allocation a distinct n, so the ids 1000+n never repeat. The
    // allocation set can then reach 18 entries.
    int n = ++served;
    res.status = 201;
    res.set_content(R"({"data":{"id":)" + std::to_string(1000 + n) + "}}", "application/json");
  });
  svr_.Get("/v1/server-types/7/images", [&](const httplib::Request&, httplib::Response& res) {
    served++;
    res.set_content(R"({"data":[]})", "application/json");
  });
  Start();
  auto c = NewClient();
  constexpr int kThreads = 6, kCalls = 3;  // within the limiter's window: no waiting
  std::atomic<int> failures{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([&, t] {
      for (int i = 0; i < kCalls; i++) {
        // The ids t*100+i+1 run 1..3, 101..103, up to 501..503: all distinct and never 0.
        auto s = c->ServerGet(base::Context::Background(), t * 100 + i + 1);
        if (!s.ok() || s->Id != t * 100 + i + 1) failures++;
        if (!c->IpAllocate(base::Context::Background(), 0).ok()) failures++;
        if (!c->ImageListOnce(base::Context::Background(), 7).ok()) failures++;
      }
    });
  }
  for (auto& th : threads) th.join();
  EXPECT_EQ(failures.load(), 0);
  // 6*3*2+1 = 37: eighteen server reads and eighteen allocations, plus one image-list request
  // shared by all eighteen ImageListOnce calls.
  EXPECT_EQ(served.load(), kThreads * kCalls * 2 + 1);
  EXPECT_EQ(c->IPsAllocatedHere().size(), static_cast<size_t>(kThreads * kCalls));
  // Once every thread has joined, no allocation may still be pending.
  EXPECT_TRUE(c->WaitIPAllocationsIdle(base::Context::Background()));
}

}  // namespace
}  // namespace klclient
