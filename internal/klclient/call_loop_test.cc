/*
 * Exercises the call loop against a scripted fake sender and a fake clock that records each pause,
 * so the expected pauses are exact. Each LoopRig holds its own sender, clock, hint log and loop;
 * the fixture's rig serves most cases, and tests build extra rigs for other random sources or
 * retry caps. The cases cover which answers are resent and after which pause, and the idempotency
 * key across resends. They also cover send, read and cancellation failures, the success boundary
 * and body cut, the limiter's view of resent answers, the hint step, and rawCall's request
 * building.
 */
#include "internal/klclient/call_loop.h"

#include <gtest/gtest.h>

#include "base/testing.h"
#include "internal/klclient/testing/fake_doer.h"

namespace klclient {
namespace {

using namespace std::chrono_literals;
using testing::FakeDoer;
using testing::Reply;

// Has no trailing slash: the senders below append paths directly, and the failure texts name this
// base.
constexpr const char* kBase = "https://api.test/v1";

// A call loop whose sends go to the scripted fake sender, timed by a fake
// clock. Zero jitter unless a test picks another random source.
struct LoopRig {
  std::shared_ptr<FakeDoer> doer = std::make_shared<FakeDoer>();
  std::shared_ptr<base::testing::FakeClock> clock = std::make_shared<base::testing::FakeClock>();
  std::vector<std::string> explained;  // the URLs the hint step was given
  CallLoop loop;

  // The hint step captures this and records each URL it is given into the rig's own list.
  explicit LoopRig(std::shared_ptr<const base::Random> random = std::make_shared<base::testing::FixedRandom>(),
                   int maxRetries = 4)
      : loop(
            kBase, clock, std::move(random),
            [this](const base::Context&, const std::string& url, APIError&) { explained.push_back(url); }, maxRetries) {
  }

  // A read of `path`; the sent URL travels back in the answer, as the
  // client's sender does it.
  SendFn Get(std::string path = "/servers") {
    return [this, path](const base::Context& ctx, klapi::HttpResponse* resp) {
      klapi::HttpRequest req{"GET", kBase + path, {}, std::nullopt};
      // The sent URL is stored on the answer before sending so that the hint step receives it;
      // Post does not do this.
      resp->url = req.url;
      return doer->Do(ctx, req, resp);
    };
  }
  // A write of `path` that puts the call's key into Idempotency-Key.
  KeyedSendFn Post(std::string path = "/servers") {
    return [this, path](const base::Context& ctx, const std::optional<std::string>& key, klapi::HttpResponse* resp) {
      klapi::HttpRequest req{"POST", kBase + path, {}, std::string("{}")};
      // Only a keyed write sets the header, so a rig with a failing random source shows its
      // absence.
      if (key) req.headers.Set("Idempotency-Key", *key);
      return doer->Do(ctx, req, resp);
    };
  }
};

class CallLoopTest : public ::testing::Test {
 protected:
  LoopRig rig;
  CallLoop& loop = rig.loop;
  // Captures the loop's log lines so the retry messages and their fields can be checked.
  base::testing::ScopedLogCapture logs;
  base::Context bg = base::Context::Background();
};

// --- what is resent, and after which pause ---

TEST_F(CallLoopTest, ReadBacksOffOnTransientAnswers) {
  // Four 503 answers then a 200: with zero jitter the backoff pauses are 2, 4, 8 and 16 s, and
  // five sends fit the default cap of four retries.
  rig.doer->PushN(4, Reply::Problem(503, "maintenance"));
  rig.doer->Push(Reply::Status(200, "{}"));
  CallResult r = loop.Read(bg, rig.Get());
  ASSERT_TRUE(r.err.ok()) << r.err.Message();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(rig.doer->Count(), 5u);
  EXPECT_EQ(rig.clock->Sleeps(), (std::vector<Duration>{2s, 4s, 8s, 16s}));
  EXPECT_EQ(logs->Count("the public API asked to retry later, waiting"), 4u);
  auto first = logs->Lines().front();
  EXPECT_EQ(std::get<int64_t>(first.Field("status")->value), 503);
  EXPECT_EQ(std::get<std::string>(first.Field("code")->value), "maintenance");
  // A pause of 2 s rounds to 2 in the logged wait.
  EXPECT_EQ(std::get<int64_t>(first.Field("wait_seconds")->value), 2);
}

TEST_F(CallLoopTest, FifthTransientAnswerIsReturned) {
  // At attempt 4 the cap is reached, so the fifth 503 is returned with its body and its problem
  // code.
  rig.doer->PushN(5, Reply::Problem(503, "maintenance"));
  CallResult r = loop.Read(bg, rig.Get());
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(ErrorCode(r.err), "maintenance");
  EXPECT_FALSE(r.body.empty());
  EXPECT_EQ(rig.doer->Count(), 5u);
}

TEST_F(CallLoopTest, BackoffGrowsToThirtySeconds) {
  // A cap of 8 lets the exponent reach its own cap: 32 s and 64 s are both cut to 30 s.
  LoopRig patient(std::make_shared<base::testing::FixedRandom>(), 8);
  patient.doer->PushN(8, Reply::Problem(503, "maintenance"));
  patient.doer->Push(Reply::Status(200));
  ASSERT_TRUE(patient.loop.Read(bg, patient.Get()).err.ok());
  EXPECT_EQ(patient.clock->Sleeps(), (std::vector<Duration>{2s, 4s, 8s, 16s, 30s, 30s, 30s, 30s}));
}

TEST_F(CallLoopTest, WhatIsResent) {
  enum Call { read, write, unkeyedWrite };
  struct Case {
    const char* name;
    Call call;
    Reply reply;
    size_t sends;
  };
  // Each case gets a fresh rig and a 200 after its scripted reply, so a resent case counts two
  // sends and a final one counts one.
  std::vector<Case> cases = {
      {"write 503 is not resent", write, Reply::Problem(503, "maintenance"), 1},
      {"write 500 is not resent", write, Reply::Status(500), 1},
      {"write 409 server_busy is resent", write, Reply::Problem(409, "server_busy"), 2},
      {"read 409 server_busy is resent", read, Reply::Problem(409, "server_busy"), 2},
      {"read 502 is not resent", read, Reply::Status(502, "<html>bad gateway</html>"), 1},
      {"read 423 is not resent", read, Reply::Problem(423, "locked"), 1},
      {"unkeyed write 429 is resent", unkeyedWrite, Reply::Status(429), 2},
  };
  for (auto& tc : cases) {
    // A failing random source gives a write without a key, which runs as the unkeyed kind.
    LoopRig r(tc.call == unkeyedWrite
                  ? std::shared_ptr<const base::Random>(std::make_shared<base::testing::FailingRandom>())
                  : std::make_shared<base::testing::FixedRandom>());
    r.doer->Push(tc.reply);
    r.doer->Push(Reply::Status(200));
    if (tc.call == read) {
      r.loop.Read(bg, r.Get());
    } else {
      r.loop.Write(bg, r.Post());
    }
    EXPECT_EQ(r.doer->Count(), tc.sends) << tc.name;
  }
}

TEST_F(CallLoopTest, RetryAfterIsWaitedWithJitter) {
  LoopRig maxed(std::make_shared<base::testing::FixedRandom>(std::vector<uint8_t>{0xff}));
  // A Retry-After of 10 s plus jitter on a quarter of it, 2.5 s, must land in the half-open range
  // checked below.
  maxed.doer->Push(Reply::Status(429).Header("Retry-After", "10"));
  maxed.doer->Push(Reply::Status(201));
  CallResult r = maxed.loop.Write(bg, maxed.Post());
  ASSERT_TRUE(r.err.ok());
  ASSERT_EQ(maxed.clock->Sleeps().size(), 1u);
  Duration pause = maxed.clock->Sleeps()[0];
  EXPECT_GE(pause, 10s);
  EXPECT_LT(pause, 12500ms);
  // The logged wait is rounded, so 10, 11 and 12 are all in range.
  auto w = std::get<int64_t>(logs->Lines().back().Field("wait_seconds")->value);
  EXPECT_TRUE(w >= 10 && w <= 12) << w;
}

TEST_F(CallLoopTest, InflightConflictIsResentForTwoMinutes) {
  // Every send gets the in-progress conflict, so only the 120 s window can end the call.
  rig.doer->SetHandler([](const klapi::HttpRequest&) { return Reply::Problem(409, "idempotency_in_progress"); });
  CallResult r = loop.Write(bg, rig.Post());
  EXPECT_TRUE(IsInflight(r.err));
  auto sleeps = rig.clock->Sleeps();
  // Pauses run 2 and 4 s, then 5 s each as the growing backoff is clamped. Once their sum passes
  // 120 s the next conflict is final, so the sum lands just above the window.
  ASSERT_GE(sleeps.size(), 4u);
  EXPECT_EQ(sleeps[0], 2s);
  EXPECT_EQ(sleeps[1], 4s);
  EXPECT_EQ(sleeps[2], 5s);  // 8 s clamped
  Duration total{0};
  for (auto s : sleeps) {
    EXPECT_LE(s, 5s);
    total += s;
  }
  // Resent past the attempt cap until the window of 120 s has passed.
  EXPECT_GT(total, 120s);
  EXPECT_LE(total, 125s);
  // There is one send more than pauses, because the last answer is returned without a pause.
  EXPECT_EQ(rig.doer->Count(), sleeps.size() + 1);
  // One key for every resend.
  auto reqs = rig.doer->Requests();
  for (auto& q : reqs) EXPECT_EQ(q.headers.Get("Idempotency-Key"), reqs[0].headers.Get("Idempotency-Key"));
}

TEST_F(CallLoopTest, InflightRetryAfterIsClampedToFiveSeconds) {
  // The in-flight clamp also applies to a server Retry-After: 30 s becomes 5 s.
  rig.doer->Push(Reply::Problem(409, "idempotency_in_progress").Header("Retry-After", "30"));
  rig.doer->Push(Reply::Status(200));
  loop.Write(bg, rig.Post());
  EXPECT_EQ(rig.clock->Sleeps(), std::vector<Duration>{5s});
}

// --- idempotency keys ---

TEST_F(CallLoopTest, KeysAreOnePerCallAndAbsentWithoutRandom) {
  // Each fill writes the bytes of a fresh counter value, so every call draws a distinct key.
  class CountingRandom final : public base::Random {
   public:
    base::Error Fill(std::span<uint8_t> out) const override {
      uint64_t n = ++counter_;
      for (size_t i = 0; i < out.size(); i++) out[i] = static_cast<uint8_t>(n >> (8 * (i % 8)));
      return base::Error();
    }

   private:
    mutable std::atomic<uint64_t> counter_{0};
  };
  LoopRig counting(std::make_shared<CountingRandom>());
  // The first write is resent once after its 429 and the second succeeds at once, three sends in
  // all.
  counting.doer->Push(Reply::Status(429));
  counting.doer->Push(Reply::Status(200));
  counting.doer->Push(Reply::Status(200));
  CallResult first = counting.loop.Write(bg, counting.Post());
  CallResult second = counting.loop.Write(bg, counting.Post());
  auto reqs = counting.doer->Requests();
  ASSERT_EQ(reqs.size(), 3u);
  std::string k0 = reqs[0].headers.Get("Idempotency-Key");
  // 35 characters: "tf-" followed by 32 hex digits.
  EXPECT_EQ(k0.size(), 35u);
  EXPECT_EQ(k0.substr(0, 3), "tf-");
  EXPECT_EQ(k0.find_first_not_of("0123456789abcdef", 3), std::string::npos);
  EXPECT_EQ(reqs[1].headers.Get("Idempotency-Key"), k0);
  EXPECT_NE(reqs[2].headers.Get("Idempotency-Key"), k0);
  // The result names the key its sends carried.
  EXPECT_EQ(first.key, k0);
  EXPECT_EQ(second.key, reqs[2].headers.Get("Idempotency-Key"));

  LoopRig failing(std::make_shared<base::testing::FailingRandom>());
  // With no key the write is the unkeyed kind, so its first send error is final and is wrapped
  // with the base URL.
  failing.doer->Push(Reply::SendError("connection reset"));
  CallResult r = failing.loop.Write(bg, failing.Post());
  EXPECT_EQ(failing.doer->Count(), 1u);  // an unkeyed write is never resent after a transport failure
  EXPECT_FALSE(failing.doer->Last().headers.Has("Idempotency-Key"));
  EXPECT_EQ(r.key, "");
  EXPECT_EQ(r.err.Message(), "the request to https://api.test/v1 failed: connection reset");
  EXPECT_EQ(r.status, 0);

  // A read never gets a key, so its result names none.
  CallResult read = loop.Read(bg, rig.Get());
  EXPECT_EQ(read.key, "");
}

TEST_F(CallLoopTest, AFailedWriteStillNamesItsKey) {
  auto [ctx, cancel] = base::WithCancel(bg);
  // Cancelling inside the send makes the context error win over the send error. The key is still
  // reported and matches the header that was sent.
  rig.doer->SetHandler([&](const klapi::HttpRequest&) {
    cancel();
    return Reply::SendError("aborted by callback");
  });
  CallResult r = loop.Write(ctx, rig.Post());
  EXPECT_TRUE(r.err == base::Cancelled()) << r.err.Message();
  EXPECT_EQ(r.key.size(), 35u);
  EXPECT_EQ(r.key, rig.doer->Last().headers.Get("Idempotency-Key"));
}

// --- failures ---

TEST_F(CallLoopTest, TransportAndReadFailures) {
  // Five send failures use up the default cap, and the last one is wrapped with the base URL.
  rig.doer->PushN(5, Reply::SendError("connection refused"));
  CallResult r = loop.Read(bg, rig.Get());
  EXPECT_EQ(rig.doer->Count(), 5u);
  EXPECT_EQ(r.err.Message(), "the request to https://api.test/v1 failed: connection refused");

  LoopRig reads;
  // A body that fails to read is resent after the first backoff pause, 2 s.
  reads.doer->Push(Reply::BodyError(200, "unexpected EOF"));
  reads.doer->Push(Reply::Status(200, "{}"));
  EXPECT_TRUE(reads.loop.Read(bg, reads.Get()).err.ok());
  EXPECT_EQ(reads.clock->Sleeps(), std::vector<Duration>{2s});

  LoopRig unkeyed(std::make_shared<base::testing::FailingRandom>());
  // An unkeyed write is not resent after a body failure either, and the text names the base URL.
  unkeyed.doer->Push(Reply::BodyError(200, "unexpected EOF"));
  r = unkeyed.loop.Write(bg, unkeyed.Post());
  EXPECT_EQ(r.err.Message(), "could not read the full response from https://api.test/v1: unexpected EOF");
  EXPECT_EQ(unkeyed.doer->Count(), 1u);
}

TEST_F(CallLoopTest, CancellationIsReturnedByIdentity) {
  auto [ctx, cancel] = base::WithCancel(bg);
  // The check compares by identity with base::Cancelled, not by message.
  rig.doer->SetHandler([&](const klapi::HttpRequest&) {
    cancel();
    return Reply::SendError("aborted by callback");
  });
  CallResult r = loop.Read(ctx, rig.Get());
  EXPECT_TRUE(r.err == base::Cancelled());
  EXPECT_EQ(r.status, 0);

  // A hanging sender ends with the context too.
  LoopRig hang;
  hang.doer->Push(Reply::Hang());
  // The sender hangs until the context's 50 ms deadline, and the deadline error comes back
  // unwrapped.
  auto [ctx2, cancel2] = base::WithTimeout(bg, 50ms);
  r = hang.loop.Read(ctx2, hang.Get());
  EXPECT_TRUE(r.err == base::DeadlineExceeded()) << r.err.Message();
}

TEST_F(CallLoopTest, StatusBoundaryAndBodyCut) {
  // 399 still counts as success, and 400 is the first error status.
  rig.doer->Push(Reply::Status(399, "x"));
  EXPECT_TRUE(loop.Read(bg, rig.Get("/a")).err.ok());
  rig.doer->Push(Reply::Status(400, "x"));
  EXPECT_FALSE(loop.Read(bg, rig.Get("/a")).err.ok());
  // A 9 MiB body is cut to kMaxBody, 8 MiB, without an error.
  rig.doer->Push(Reply::Status(200, std::string(9 << 20, 'a')));
  CallResult r = loop.Read(bg, rig.Get("/a"));
  EXPECT_TRUE(r.err.ok());
  EXPECT_EQ(r.body.size(), kMaxBody);
}

TEST_F(CallLoopTest, TheLimiterSeesResentErrorAnswers) {
  // The limiter is told nothing is left until 30 s past the fake wall time. After the 1 s
  // Retry-After pause it holds the resend for the rest of that time, which shows it observed the
  // 429.
  int64_t reset = std::chrono::system_clock::to_time_t(rig.clock->Wall()) + 30;
  rig.doer->Push(Reply::Status(429)
                     .Header("Retry-After", "1")
                     .Header("RateLimit-Remaining", "0")
                     .Header("RateLimit-Reset", std::to_string(reset)));
  rig.doer->Push(Reply::Status(200));
  loop.Read(bg, rig.Get("/a"));
  // The Retry-After pause, then the limiter's wait for the rest of 30 s.
  EXPECT_EQ(rig.clock->Sleeps(), (std::vector<Duration>{1s, 29s + 50ms}));
}

TEST_F(CallLoopTest, FinalErrorKeepsStatusBodyAndHeaders) {
  // A 502 to a read is final. Its HTML body is not a problem object, and the message collapses its
  // whitespace and names the request ID.
  rig.doer->Push(Reply::Status(502, "<html>\n  <b>Bad   gateway</b>\n</html>").Header("X-Request-Id", "gw-1"));
  CallResult r = loop.Read(bg, rig.Get());
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.headers.Get("X-Request-Id"), "gw-1");
  EXPECT_EQ(r.err.Message(),
            "kalvora API: HTTP 502\n  response body: <html> <b>Bad gateway</b> </html>\n  request ID: gw-1");
}

// The hints are asked for once, for the final error only, with the URL of
// the request that got it.
TEST_F(CallLoopTest, OnlyTheFinalErrorIsExplained) {
  // The 503 is resent and the call succeeds, so no hint is asked for.
  rig.doer->Push(Reply::Problem(503, "maintenance"));
  rig.doer->Push(Reply::Status(200));
  ASSERT_TRUE(loop.Read(bg, rig.Get("/servers/1")).err.ok());
  EXPECT_TRUE(rig.explained.empty());

  // The busy conflict is resent without a hint; only the 404 that follows is explained.
  rig.doer->Push(Reply::Problem(409, "server_busy"));
  rig.doer->Push(Reply::Problem(404, "not_found"));
  EXPECT_FALSE(loop.Write(bg, rig.Post("/servers/2/tags")).err.ok());
  rig.doer->Push(Reply::Problem(404, "server_not_found"));
  EXPECT_FALSE(loop.Read(bg, rig.Get("/servers/3")).err.ok());
  // The write's send records no URL: the step gets an empty one.
  EXPECT_EQ(rig.explained, (std::vector<std::string>{"", "https://api.test/v1/servers/3"}));
}

// --- requests built by hand ---

TEST(RawCall, BuildsQueryBodyAndKeyThenRunsTheEditors) {
  // Builds a raw client whose editor adds a bearer header and whose sender is replaced by the
  // fake.
  auto doer = std::make_shared<FakeDoer>();
  klapi::Client api;
  ASSERT_TRUE(klapi::NewClient("https://api.test/v1",
                               {klapi::WithRequestEditorFn([](const base::Context&, klapi::HttpRequest& req) {
                                  req.headers.Set("Authorization", "Bearer t");
                                  return base::Error();
                                }),
                                [doer](klapi::Client& raw) {
                                  raw.Client = doer;
                                  return base::Error();
                                }},
                               &api)
                  .ok());
  base::Context bg = base::Context::Background();
  klapi::HttpResponse r;

  // The std::map orders "a" before "label"; ":" is escaped as %3A and the space as "+".
  std::map<std::string, std::vector<std::string>> q = {{"label", {"web tier"}}, {"a", {"x:y"}}};
  ASSERT_TRUE(rawCall(bg, api, "GET", "/projects", &q, {}, {}, &r).ok());
  auto req = doer->Last();
  EXPECT_EQ(req.url, "https://api.test/v1/projects?a=x%3Ay&label=web+tier");
  EXPECT_FALSE(req.body.has_value());
  EXPECT_FALSE(req.headers.Has("Content-Type"));
  EXPECT_FALSE(req.headers.Has("Idempotency-Key"));
  EXPECT_EQ(req.headers.Get("Authorization"), "Bearer t");

  std::map<std::string, std::vector<std::string>> none;
  // An empty query map adds no "?", and the key is sent in Idempotency-Key.
  ASSERT_TRUE(rawCall(bg, api, "DELETE", "/projects/7/tokens/12", &none, {}, std::string("tf-k"), &r).ok());
  req = doer->Last();
  EXPECT_EQ(req.method, "DELETE");
  EXPECT_EQ(req.url, "https://api.test/v1/projects/7/tokens/12");
  EXPECT_EQ(req.headers.Get("Idempotency-Key"), "tf-k");
  EXPECT_FALSE(req.body.has_value());

  // A null query pointer skips the query, and a body adds the JSON Content-Type.
  ASSERT_TRUE(rawCall(bg, api, "POST", "/projects", nullptr, std::string("{}"), {}, &r).ok());
  EXPECT_EQ(doer->Last().headers.Get("Content-Type"), "application/json");
  EXPECT_EQ(doer->Last().body, std::optional<std::string>("{}"));
}

}  // namespace
}  // namespace klclient
