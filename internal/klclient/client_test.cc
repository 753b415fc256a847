#include "internal/klclient/client.h"

#include <gtest/gtest.h>

#include "internal/klclient/testing/fixture.h"

namespace klclient {
namespace {

using namespace std::chrono_literals;
using testing::ClientRig;
using testing::Reply;

SendFn Get(Client& c, std::string path) {
  return [&c, path](const base::Context& ctx, klapi::HttpResponse* r) {
    return c.rawCall(ctx, "GET", path, nullptr, std::nullopt, std::nullopt, r);
  };
}

KeyedSendFn Post(Client& c, std::string path) {
  return [&c, path](const base::Context& ctx, const std::optional<std::string>& key, klapi::HttpResponse* r) {
    return c.rawCall(ctx, "POST", path, nullptr, std::string("{}"), key, r);
  };
}

// --- construction and the request editor ---

TEST(New, RefusesAnEmptyToken) {
  auto [c, err] = New("", "", "ua");
  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(err.Message(), "a public API token is required (kvt_...)");
}

TEST(New, EmptyBaseURLIsThePublicEndpoint) {
  auto doer = std::make_shared<testing::FakeDoer>();
  auto [c, err] = New("", "tok", "", {WithHTTPDoer(doer), WithProject(42)});
  ASSERT_TRUE(err.ok());
  EXPECT_EQ(c->BaseURL(), kDefaultBaseURL);
  EXPECT_EQ(c->Project(), 42);
  klapi::HttpResponse r;
  ASSERT_TRUE(c->rawCall(base::Context::Background(), "GET", "/projects/7/tokens", nullptr, {}, {}, &r).ok());
  EXPECT_EQ(doer->Last().url, std::string(kDefaultBaseURL) + "/projects/7/tokens");
  EXPECT_FALSE(doer->Last().headers.Has("Kalvora-Project"));
  EXPECT_FALSE(doer->Last().headers.Has("User-Agent"));  // the sender's default stays
}

TEST(Editor, StampsHeadersAndTheProjectOutsideAccountPaths) {
  struct Case {
    std::string base;
    std::string path;
    bool project;
  };
  for (const auto& tc : std::vector<Case>{{"https://api.test/v1", "/servers", true},
                                          {"https://api.test/v1", "/project", true},
                                          {"https://api.test/v1", "/project/backup-policy", true},
                                          {"https://api.test/v1", "/object-storage/buckets", true},
                                          {"https://api.test/v1", "/projects", false},
                                          {"https://api.test/v1", "/projects/9", false},
                                          {"https://api.test/v1", "/projectsx", true},
                                          {"https://api.test/v1/", "/projects", false},
                                          {"https://api.test", "/projects", false},
                                          {"https://api.test", "/servers", true}}) {
    ClientRig rig(std::make_shared<base::testing::FixedRandom>(), 42, tc.base);
    klapi::HttpResponse r;
    ASSERT_TRUE(rig.client->rawCall(base::Context::Background(), "GET", tc.path, nullptr, {}, {}, &r).ok());
    auto h = rig.doer->Last().headers;
    EXPECT_EQ(h.Get("Kalvora-Project"), tc.project ? "42" : "") << tc.base << tc.path;
    EXPECT_EQ(h.Get("Authorization"), "Bearer kvt_secret");
    EXPECT_EQ(h.Get("Accept"), "application/json, application/problem+json");
    EXPECT_EQ(h.Get("User-Agent"), "terraform-provider-kalvora/0.11.0");
  }
  for (int64_t id : {0, -3}) {
    ClientRig rig(std::make_shared<base::testing::FixedRandom>(), id);
    klapi::HttpResponse r;
    ASSERT_TRUE(rig.client->rawCall(base::Context::Background(), "GET", "/servers", nullptr, {}, {}, &r).ok());
    EXPECT_FALSE(rig.doer->Last().headers.Has("Kalvora-Project"));
    EXPECT_EQ(rig.client->Project(), 0);
  }
}

TEST(RawCall, BuildsQueryBodyAndKey) {
  ClientRig rig;
  std::map<std::string, std::vector<std::string>> q = {{"label", {"web tier"}}, {"a", {"x:y"}}};
  klapi::HttpResponse r;
  ASSERT_TRUE(rig.client->rawCall(base::Context::Background(), "GET", "/projects", &q, {}, {}, &r).ok());
  auto req = rig.doer->Last();
  EXPECT_EQ(req.url, "https://api.test/v1/projects?a=x%3Ay&label=web+tier");
  EXPECT_FALSE(req.body.has_value());
  EXPECT_FALSE(req.headers.Has("Content-Type"));
  EXPECT_FALSE(req.headers.Has("Idempotency-Key"));

  std::map<std::string, std::vector<std::string>> none;
  ASSERT_TRUE(rig.client->rawCall(base::Context::Background(), "DELETE", "/projects/7/tokens/12", &none, {},
                                  std::string("tf-k"), &r)
                  .ok());
  req = rig.doer->Last();
  EXPECT_EQ(req.method, "DELETE");
  EXPECT_EQ(req.url, "https://api.test/v1/projects/7/tokens/12");
  EXPECT_EQ(req.headers.Get("Idempotency-Key"), "tf-k");
  EXPECT_FALSE(req.body.has_value());

  ASSERT_TRUE(
      rig.client->rawCall(base::Context::Background(), "POST", "/projects", nullptr, std::string("{}"), {}, &r).ok());
  EXPECT_EQ(rig.doer->Last().headers.Get("Content-Type"), "application/json");
}

// --- the call loop ---

class CallLoop : public ::testing::Test {
 protected:
  ClientRig rig;
  Client& c = *rig.client;
  base::testing::ScopedLogCapture logs;
  base::Context bg = base::Context::Background();
};

TEST_F(CallLoop, ReadBacksOffOnTransientAnswers) {
  rig.doer->PushN(4, Reply::Problem(503, "maintenance"));
  rig.doer->Push(Reply::Status(200, "{}"));
  CallResult r = c.doCall(bg, kindRead, Get(c, "/servers"));
  ASSERT_TRUE(r.err.ok()) << r.err.Message();
  EXPECT_EQ(r.status, 200);
  EXPECT_EQ(rig.doer->Count(), 5u);
  EXPECT_EQ(rig.clock->Sleeps(), (std::vector<Duration>{2s, 4s, 8s, 16s}));
  EXPECT_EQ(logs->Count("the public API asked to retry later, waiting"), 4u);
  auto first = logs->Lines().front();
  EXPECT_EQ(std::get<int64_t>(first.Field("status")->value), 503);
  EXPECT_EQ(std::get<std::string>(first.Field("code")->value), "maintenance");
  EXPECT_EQ(std::get<int64_t>(first.Field("wait_seconds")->value), 2);
}

TEST_F(CallLoop, FifthTransientAnswerIsReturned) {
  rig.doer->PushN(5, Reply::Problem(503, "maintenance"));
  CallResult r = c.doCall(bg, kindRead, Get(c, "/servers"));
  EXPECT_EQ(r.status, 503);
  EXPECT_EQ(ErrorCode(r.err), "maintenance");
  EXPECT_FALSE(r.body.empty());
  EXPECT_EQ(rig.doer->Count(), 5u);
}

TEST_F(CallLoop, BackoffGrowsToThirtySeconds) {
  std::vector<Duration> got;
  for (int a = 0; a < 8; a++) got.push_back(c.backoff(a));
  EXPECT_EQ(got, (std::vector<Duration>{2s, 4s, 8s, 16s, 30s, 30s, 30s, 30s}));
}

TEST_F(CallLoop, WhatIsResent) {
  struct Case {
    const char* name;
    CallKind kind;
    Reply reply;
    size_t sends;
  };
  std::vector<Case> cases = {
      {"write 503 is not resent", kindWrite, Reply::Problem(503, "maintenance"), 1},
      {"write 500 is not resent", kindWrite, Reply::Status(500), 1},
      {"write 409 server_busy is resent", kindWrite, Reply::Problem(409, "server_busy"), 2},
      {"read 409 server_busy is resent", kindRead, Reply::Problem(409, "server_busy"), 2},
      {"read 502 is not resent", kindRead, Reply::Status(502, "<html>bad gateway</html>"), 1},
      {"read 423 is not resent", kindRead, Reply::Problem(423, "locked"), 1},
      {"unkeyed write 429 is resent", kindWriteUnkeyed, Reply::Status(429), 2},
  };
  for (auto& tc : cases) {
    ClientRig r;
    r.doer->Push(tc.reply);
    r.doer->Push(Reply::Status(200));
    r.client->doCall(base::Context::Background(), tc.kind, Get(*r.client, "/servers"));
    EXPECT_EQ(r.doer->Count(), tc.sends) << tc.name;
  }
}

TEST_F(CallLoop, RetryAfterIsWaitedWithJitter) {
  ClientRig maxed(std::make_shared<base::testing::FixedRandom>(std::vector<uint8_t>{0xff}));
  maxed.doer->Push(Reply::Status(429).Header("Retry-After", "10"));
  maxed.doer->Push(Reply::Status(201));
  CallResult r = maxed.client->write(bg, Post(*maxed.client, "/servers"));
  ASSERT_TRUE(r.err.ok());
  ASSERT_EQ(maxed.clock->Sleeps().size(), 1u);
  Duration pause = maxed.clock->Sleeps()[0];
  EXPECT_GE(pause, 10s);
  EXPECT_LT(pause, 12500ms);
  auto w = std::get<int64_t>(logs->Lines().back().Field("wait_seconds")->value);
  EXPECT_TRUE(w >= 10 && w <= 12) << w;
}

TEST_F(CallLoop, InflightConflictIsResentForTwoMinutes) {
  rig.doer->SetHandler([](const klapi::HttpRequest&) { return Reply::Problem(409, "idempotency_in_progress"); });
  CallResult r = c.write(bg, Post(c, "/servers"));
  EXPECT_TRUE(IsInflight(r.err));
  auto sleeps = rig.clock->Sleeps();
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
  EXPECT_EQ(rig.doer->Count(), sleeps.size() + 1);
  // One key for every resend.
  auto reqs = rig.doer->Requests();
  for (auto& q : reqs) EXPECT_EQ(q.headers.Get("Idempotency-Key"), reqs[0].headers.Get("Idempotency-Key"));
}

TEST_F(CallLoop, InflightRetryAfterIsClampedToFiveSeconds) {
  rig.doer->Push(Reply::Problem(409, "idempotency_in_progress").Header("Retry-After", "30"));
  rig.doer->Push(Reply::Status(200));
  c.write(bg, Post(c, "/servers"));
  EXPECT_EQ(rig.clock->Sleeps(), std::vector<Duration>{5s});
}

TEST_F(CallLoop, KeysAreOnePerCallAndAbsentWithoutRandom) {
  ClientRig counting(std::make_shared<testing::CountingRandom>());
  counting.doer->Push(Reply::Status(429));
  counting.doer->Push(Reply::Status(200));
  counting.doer->Push(Reply::Status(200));
  counting.client->write(bg, Post(*counting.client, "/servers"));
  counting.client->write(bg, Post(*counting.client, "/servers"));
  auto reqs = counting.doer->Requests();
  ASSERT_EQ(reqs.size(), 3u);
  std::string k0 = reqs[0].headers.Get("Idempotency-Key");
  EXPECT_EQ(k0.size(), 35u);
  EXPECT_EQ(k0.substr(0, 3), "tf-");
  EXPECT_EQ(k0.find_first_not_of("0123456789abcdef", 3), std::string::npos);
  EXPECT_EQ(reqs[1].headers.Get("Idempotency-Key"), k0);
  EXPECT_NE(reqs[2].headers.Get("Idempotency-Key"), k0);

  ClientRig failing(std::make_shared<base::testing::FailingRandom>());
  EXPECT_EQ(failing.client->NewIdempotencyKey(), "");
  failing.doer->Push(Reply::SendError("connection reset"));
  CallResult r = failing.client->write(bg, Post(*failing.client, "/servers"));
  EXPECT_EQ(failing.doer->Count(), 1u);  // an unkeyed write is never resent after a transport failure
  EXPECT_FALSE(failing.doer->Last().headers.Has("Idempotency-Key"));
  EXPECT_EQ(r.err.Message(), "the request to https://api.test/v1 failed: connection reset");
  EXPECT_EQ(r.status, 0);
}

TEST_F(CallLoop, TransportAndReadFailures) {
  base::Error cause = base::Error::New("connection refused");
  rig.doer->PushN(5, Reply::SendError("connection refused"));
  CallResult r = c.doCall(bg, kindRead, Get(c, "/servers"));
  EXPECT_EQ(rig.doer->Count(), 5u);
  EXPECT_EQ(r.err.Message(), "the request to https://api.test/v1 failed: connection refused");

  ClientRig reads;
  reads.doer->Push(Reply::BodyError(200, "unexpected EOF"));
  reads.doer->Push(Reply::Status(200, "{}"));
  EXPECT_TRUE(reads.client->doCall(bg, kindRead, Get(*reads.client, "/servers")).err.ok());
  EXPECT_EQ(reads.clock->Sleeps(), std::vector<Duration>{2s});

  ClientRig unkeyed;
  unkeyed.doer->Push(Reply::BodyError(200, "unexpected EOF"));
  r = unkeyed.client->doCall(bg, kindWriteUnkeyed, Get(*unkeyed.client, "/servers"));
  EXPECT_EQ(r.err.Message(), "could not read the full response from https://api.test/v1: unexpected EOF");
  EXPECT_EQ(unkeyed.doer->Count(), 1u);
}

TEST_F(CallLoop, CancellationIsReturnedByIdentity) {
  auto [ctx, cancel] = base::WithCancel(bg);
  rig.doer->SetHandler([&](const klapi::HttpRequest&) {
    cancel();
    return Reply::SendError("aborted by callback");
  });
  CallResult r = c.doCall(ctx, kindRead, Get(c, "/servers"));
  EXPECT_TRUE(r.err == base::Cancelled());
  EXPECT_EQ(r.status, 0);

  // A hanging sender ends with the context too.
  ClientRig hang;
  hang.doer->Push(Reply::Hang());
  auto [ctx2, cancel2] = base::WithTimeout(bg, 50ms);
  r = hang.client->doCall(ctx2, kindRead, Get(*hang.client, "/servers"));
  EXPECT_TRUE(r.err == base::DeadlineExceeded()) << r.err.Message();
}

TEST_F(CallLoop, TheSendersOwnTimeOutIsNoDeadlineOfTheCaller) {
  Reply late;
  late.send_error = base::DeadlineExceeded();  // what a sender reports when its bound ran out
  rig.doer->PushN(5, late);
  CallResult r = c.doCall(bg, kindRead, Get(c, "/servers"));
  EXPECT_EQ(rig.doer->Count(), 5u);  // a transport failure: resent
  EXPECT_FALSE(r.err.Is(base::DeadlineExceeded()));
  EXPECT_EQ(r.err.Message(),
            "the request to https://api.test/v1 failed: the HTTP exchange took longer than the client's time-out of "
            "1m0s");
}

TEST_F(CallLoop, StatusBoundaryAndBodyCut) {
  rig.doer->Push(Reply::Status(399, "x"));
  EXPECT_TRUE(c.doCall(bg, kindRead, Get(c, "/a")).err.ok());
  rig.doer->Push(Reply::Status(400, "x"));
  EXPECT_FALSE(c.doCall(bg, kindRead, Get(c, "/a")).err.ok());
  rig.doer->Push(Reply::Status(200, std::string(9 << 20, 'a')));
  CallResult r = c.doCall(bg, kindRead, Get(c, "/a"));
  EXPECT_TRUE(r.err.ok());
  EXPECT_EQ(r.body.size(), kMaxBody);
}

TEST_F(CallLoop, TheLimiterSeesResentErrorAnswers) {
  int64_t reset = std::chrono::system_clock::to_time_t(rig.clock->Wall()) + 30;
  rig.doer->Push(Reply::Status(429)
                     .Header("Retry-After", "1")
                     .Header("RateLimit-Remaining", "0")
                     .Header("RateLimit-Reset", std::to_string(reset)));
  rig.doer->Push(Reply::Status(200));
  c.doCall(bg, kindRead, Get(c, "/a"));
  // The Retry-After pause, then the limiter's wait for the rest of 30 s.
  EXPECT_EQ(rig.clock->Sleeps(), (std::vector<Duration>{1s, 29s + 50ms}));
}

TEST_F(CallLoop, FinalErrorKeepsStatusBodyAndHeaders) {
  rig.doer->Push(Reply::Status(502, "<html>\n  <b>Bad   gateway</b>\n</html>").Header("X-Request-Id", "gw-1"));
  CallResult r = c.doCall(bg, kindRead, Get(c, "/servers"));
  EXPECT_EQ(r.status, 502);
  EXPECT_EQ(r.headers.Get("X-Request-Id"), "gw-1");
  EXPECT_EQ(r.err.Message(), "kalvora API: HTTP 502\n  response body: <html> <b>Bad gateway</b> </html>\n  request ID: gw-1");
}

// --- parsing error answers ---

TEST(ParseAPIError, ProblemBodies) {
  auto now = std::chrono::system_clock::from_time_t(1767225600);
  klapi::HttpHeaders h;
  h.Add("X-Request-Id", "hdr-1");
  auto e = parseAPIError(409,
                         R"({"code":"project_not_empty","title":"Not empty","detail":"d","type":"https://doc",)"
                         R"("invalid_params":[{"name":"a","reason":"b"}],"blockers":{"servers":2,"ips":1,"x":"?"}})",
                         h, now);
  EXPECT_EQ(e->Code, "project_not_empty");
  EXPECT_EQ(e->Title, "Not empty");
  EXPECT_EQ(e->Detail, "d");
  EXPECT_EQ(e->DocURL, "https://doc");
  EXPECT_EQ(e->RequestID, "hdr-1");
  ASSERT_EQ(e->InvalidParams.size(), 1u);
  EXPECT_EQ(e->Members.at("blockers"), R"({"servers":2,"ips":1,"x":"?"})");
  EXPECT_TRUE(e->Body.empty());
  auto blockers = ProjectNotEmpty(base::Error::FromDetail(e));
  ASSERT_TRUE(blockers.has_value());
  EXPECT_EQ(*blockers, (std::map<std::string, int64_t>{{"ips", 1}, {"servers", 2}}));

  auto own = parseAPIError(404, R"({"code":"not_found","request_id":"body-1"})", h, now);
  EXPECT_EQ(own->RequestID, "body-1");

  // A title without a code: the whole squashed body, no problem fields.
  auto nocode = parseAPIError(400, "{\"title\": \"Bad\",\n \"code\": \"\"}", h, now);
  EXPECT_EQ(nocode->Title, "");
  EXPECT_EQ(nocode->Code, "");
  EXPECT_EQ(nocode->Body, "{\"title\": \"Bad\", \"code\": \"\"}");
  EXPECT_TRUE(nocode->Members.empty());

  // A declared member of the wrong kind makes it no problem either.
  auto wrong = parseAPIError(400, R"({"code":"x","status":"400"})", h, now);
  EXPECT_EQ(wrong->Code, "");

  auto empty409 = parseAPIError(409, R"({"code":"project_not_empty"})", h, now);
  EXPECT_EQ(ProjectNotEmpty(base::Error::FromDetail(empty409)), (std::map<std::string, int64_t>{}));
  auto other409 = parseAPIError(409, R"({"code":"name_taken"})", h, now);
  EXPECT_EQ(ProjectNotEmpty(base::Error::FromDetail(other409)), std::nullopt);

  klapi::HttpHeaders ra;
  ra.Add("Retry-After", "12");
  EXPECT_EQ(parseAPIError(429, "", ra, now)->RetryAfter, 12s);
}

TEST(ParseAPIError, RepeatedMembersTheLaterWins) {
  klapi::HttpHeaders h;
  auto now = std::chrono::system_clock::from_time_t(1767225600);
  auto e = parseAPIError(409, R"({"code":"first","title":"T","CODE":"other","code":"project_not_empty",)"
                              R"("blockers":{"servers":1},"blockers":{"servers":3}})",
                         h, now);
  EXPECT_EQ(e->Code, "project_not_empty");
  EXPECT_EQ(e->Members.at("code"), R"("project_not_empty")");
  EXPECT_EQ(e->Members.at("CODE"), R"("other")");
  EXPECT_EQ(ProjectNotEmpty(base::Error::FromDetail(e)), (std::map<std::string, int64_t>{{"servers", 3}}));
}

// --- hints ---

class Hints : public ::testing::Test {
 protected:
  ClientRig rig;
  Client& c = *rig.client;
  base::Context bg = base::Context::Background();
  int lookups = 0;
  std::string product = "s3";
  Reply projectReply = Reply::Status(0);

  void SetUp() override {
    rig.doer->SetHandler([this](const klapi::HttpRequest& req) {
      if (req.url == "https://api.test/v1/project") {
        lookups++;
        if (projectReply.status != 0 || !projectReply.send_error.ok()) return projectReply;
        return Reply::Status(200, R"({"data":{"id":1,"name":"p","product":")" + product + R"("}})");
      }
      return Reply::Problem(404, "not_found");
    });
  }
};

TEST_F(Hints, ObjectStorageTokenOnAServerPath) {
  CallResult r = c.doCall(bg, kindRead, Get(c, "/servers/5"));
  EXPECT_TRUE(ProductMismatch(r.err));
  EXPECT_EQ(r.err.Message().rfind("The token in this provider configuration belongs to an object storage project.", 0),
            0u);
  EXPECT_NE(r.err.Message().find("token field.\n\nkalvora API: not_found"), std::string::npos);
  // The product is cached.
  c.doCall(bg, kindRead, Get(c, "/servers/6"));
  EXPECT_EQ(lookups, 1);
}

TEST_F(Hints, VdcTokenOnABucketPath) {
  product = "vdc";
  CallResult r = c.doCall(bg, kindRead, Get(c, "/object-storage/buckets/b"));
  EXPECT_NE(r.err.Message().find("belongs to a project of product \"vdc\", not to an object storage project."),
            std::string::npos);
  EXPECT_NE(r.err.Message().find("provider = kalvora.<alias> on these resources."), std::string::npos);
  EXPECT_FALSE(ProductMismatch(c.doCall(bg, kindRead, Get(c, "/servers/1")).err));
}

TEST_F(Hints, NoLookupForOtherCodesOrOwnPaths) {
  rig.doer->SetHandler([this](const klapi::HttpRequest& req) {
    if (req.url.find("/project") != std::string::npos && req.url.find("/projects") == std::string::npos) lookups++;
    return req.url.find("/servers") != std::string::npos ? Reply::Problem(404, "server_not_found")
                                                         : Reply::Problem(404, "not_found");
  });
  c.doCall(bg, kindRead, Get(c, "/servers/5"));
  c.doCall(bg, kindRead, Get(c, "/projects/5"));
  c.doCall(bg, kindRead, Get(c, "/project"));
  EXPECT_EQ(lookups, 1);  // only the direct read of /project itself
}

TEST_F(Hints, RefusedLookupIsCachedTransportFailureIsNot) {
  projectReply = Reply::Problem(403, "forbidden");
  c.doCall(bg, kindRead, Get(c, "/servers/1"));
  c.doCall(bg, kindRead, Get(c, "/servers/1"));
  EXPECT_EQ(lookups, 1);

  ClientRig other;
  int n = 0;
  other.doer->SetHandler([&](const klapi::HttpRequest& req) {
    if (req.url.ends_with("/project")) {
      n++;
      return Reply::SendError("connection reset");
    }
    return Reply::Problem(404, "not_found");
  });
  other.client->doCall(bg, kindRead, Get(*other.client, "/servers/1"));
  other.client->doCall(bg, kindRead, Get(*other.client, "/servers/1"));
  EXPECT_EQ(n, 10);  // five sends per lookup, and a second lookup
}

TEST_F(Hints, KeyHints) {
  struct Case {
    int status;
    std::string code;
    std::string path;
    std::string hintStart;  // empty: no hint
  };
  for (const auto& tc : std::vector<Case>{
           {400, "project_mismatch", "/servers", "project_id of this provider configuration names another project"},
           {400, "project_mismatch", "/projects/5/tokens", ""},
           {403, "project_required", "/projects", "The token of this provider configuration is an account key"},
           {403, "account_key_required", "/projects", "Projects and their keys (kalvora_project,"},
           {404, "account_key_required", "/projects", ""},
       }) {
    ClientRig r;
    r.doer->Push(Reply::Problem(tc.status, tc.code));
    CallResult res = r.client->doCall(bg, kindRead, Get(*r.client, tc.path));
    auto e = AsAPIError(res.err);
    ASSERT_NE(e, nullptr);
    if (tc.hintStart.empty()) {
      EXPECT_EQ(e->Hint, "") << tc.code << tc.path;
    } else {
      EXPECT_EQ(e->Hint.rfind(tc.hintStart, 0), 0u) << tc.code << tc.path;
      EXPECT_EQ(res.err.Message().rfind(e->Hint + "\n\nkalvora API: ", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace klclient
