/*
 * Exercises the client through a test rig whose fake sender records each request and answers with
 * queued replies or a handler, so each test checks the URL and headers that went out or the error
 * that came back. The first tests cover construction and the request stamp: the default base URL,
 * the headers every request carries, and which paths get the project header. Later tests cover the
 * client's own time-out on transport failures and the parsing of problem bodies into API errors.
 * The last group covers the hints added to errors, including how the product lookup behind a hint
 * is cached per client.
 */
#include "internal/klclient/client.h"

#include <gtest/gtest.h>

#include "internal/klclient/editor.h"
#include "internal/klclient/testing/fixture.h"

namespace klclient {
namespace {

using namespace std::chrono_literals;
using testing::ClientRig;
using testing::Reply;

// --- construction and the request editor ---

TEST(New, RefusesAnEmptyToken) {
  // Base URL and token are both empty, and the token check alone makes construction fail.
  auto c = New("", "", "ua");
  EXPECT_FALSE(c.ok());
  EXPECT_EQ(c.error().Message(), "a public API token is required (kvt_...)");
}

TEST(New, EmptyBaseURLIsThePublicEndpoint) {
  auto doer = std::make_shared<testing::FakeDoer>();
  // Both the base URL and the user agent are empty, and a project is set, so the test can show
  // that the project is still left off account-level paths.
  auto made = New("", "tok", "", {WithHTTPDoer(doer), WithProject(42)});
  ASSERT_TRUE(made.ok());
  const std::shared_ptr<Client>& c = *made;
  EXPECT_EQ(c->BaseURL(), kDefaultBaseURL);
  EXPECT_EQ(c->Project(), 42);
  ASSERT_TRUE(c->ProjectTokenList(base::Context::Background(), 7).ok());
  EXPECT_EQ(doer->Last().url, std::string(kDefaultBaseURL) + "/projects/7/tokens");
  // The path /projects/7/tokens lies under /projects, so the project 42 given at construction is
  // not stamped.
  EXPECT_FALSE(doer->Last().headers.Has("Kalvora-Project"));
  EXPECT_FALSE(doer->Last().headers.Has("User-Agent"));  // the sender's default stays
}

TEST(Editor, StampsHeadersAndTheProjectOutsideAccountPaths) {
  base::Context bg = base::Context::Background();
  struct Case {
    std::string base;
    std::string path;  // what the call requests, below the base URL
    std::function<void(Client&)> call;
    bool project;
  };
  // Each case pairs a base URL with the path its call requests. A base with a trailing slash or
  // with no path must still give base plus path, and only paths outside /projects carry the
  // project header.
  for (const auto& tc : std::vector<Case>{
           {"https://api.test/v1", "/servers", [&](Client& c) { (void)c.ServerList(bg); }, true},
           {"https://api.test/v1", "/project", [&](Client& c) { (void)c.ProjectGet(bg); }, true},
           {"https://api.test/v1", "/project/backup-policy", [&](Client& c) { (void)c.ProjectBackupPolicyGet(bg); },
            true},
           {"https://api.test/v1", "/object-storage/buckets", [&](Client& c) { (void)c.ObjectStorageBucketList(bg); },
            true},
           {"https://api.test/v1", "/projects", [&](Client& c) { (void)c.AccountProjectList(bg, ""); }, false},
           {"https://api.test/v1", "/projects/9", [&](Client& c) { (void)c.AccountProjectGet(bg, 9); }, false},
           {"https://api.test/v1/", "/projects", [&](Client& c) { (void)c.AccountProjectList(bg, ""); }, false},
           {"https://api.test", "/projects", [&](Client& c) { (void)c.AccountProjectList(bg, ""); }, false},
           {"https://api.test", "/servers", [&](Client& c) { (void)c.ServerList(bg); }, true}}) {
    // Each case builds its own rig with project 42 and the case's base, so Last() holds that
    // case's request.
    ClientRig rig(std::make_shared<base::testing::FixedRandom>(), 42, tc.base);
    tc.call(*rig.client);
    auto req = rig.doer->Last();
    std::string base = tc.base.back() == '/' ? tc.base.substr(0, tc.base.size() - 1) : tc.base;
    EXPECT_EQ(req.url, base + tc.path);
    auto h = req.headers;
    EXPECT_EQ(h.Get("Kalvora-Project"), tc.project ? "42" : "") << tc.base << tc.path;
    EXPECT_EQ(h.Get("Authorization"), "Bearer kvt_secret");
    EXPECT_EQ(h.Get("Accept"), "application/json, application/problem+json");
    EXPECT_EQ(h.Get("User-Agent"), "terraform-provider-kalvora/0.11.0");
  }
  // A project id of zero or below counts as none: no header is sent, and Project() reports 0.
  for (int64_t id : {0, -3}) {
    ClientRig rig(std::make_shared<base::testing::FixedRandom>(), id);
    (void)rig.client->ServerList(bg);
    EXPECT_FALSE(rig.doer->Last().headers.Has("Kalvora-Project"));
    EXPECT_EQ(rig.client->Project(), 0);
  }
}

// Only /projects itself and the paths below it are account-level.
TEST(Editor, AccountPathsEndAtTheirSegment) {
  // The user agent is empty and the base path is "/v1", so each path below is judged after "/v1"
  // is removed.
  RequestStamp stamp{"kvt_secret", "", 42, "/v1"};
  // "/projectsx" only shares the prefix and is another segment. "/v2/projects" is relative to
  // "/v1" and does not start with /projects. Both are therefore project-level.
  for (const auto& [path, project] : std::vector<std::pair<std::string, bool>>{{"/projects", false},
                                                                               {"/projects/9/tokens", false},
                                                                               {"/projectsx", true},
                                                                               {"/project", true},
                                                                               {"/v2/projects", true}}) {
    klapi::HttpRequest req{"GET", "https://api.test/v1" + path, {}, std::nullopt};
    stamp.Apply(req);
    EXPECT_EQ(req.headers.Get("Kalvora-Project"), project ? "42" : "") << path;
    // An empty user agent leaves the header unset rather than sending an empty value.
    EXPECT_FALSE(req.headers.Has("User-Agent")) << path;
  }
}

// --- the client's own sender ---

TEST(Sender, ItsOwnTimeOutIsNoDeadlineOfTheCaller) {
  ClientRig rig;
  Reply late;
  late.send_error = base::DeadlineExceeded();  // what a sender reports when its bound ran out
  // Five failing replies are queued, and the test expects all five to be sent for the one call.
  rig.doer->PushN(5, late);
  auto list = rig.client->ServerList(base::Context::Background());
  EXPECT_EQ(rig.doer->Count(), 5u);  // a transport failure: resent
  // The sender's deadline error is reworded, so a caller does not mistake it for the end of its
  // own context. The message names the base URL and the one-minute bound.
  EXPECT_FALSE(list.error().Is(base::DeadlineExceeded()));
  EXPECT_EQ(list.error().Message(),
            "the request to https://api.test/v1 failed: the HTTP exchange took longer than the client's time-out of "
            "1m0s");
}

// --- parsing error answers ---

TEST(ParseAPIError, ProblemBodies) {
  // A fixed clock is passed in, so the result of reading Retry-After does not depend on the
  // current time.
  auto now = std::chrono::system_clock::from_time_t(1767225600);
  klapi::HttpHeaders h;
  // The header's request id is used only when the body carries none; the next call shows that a
  // body's request_id wins.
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
  // Members keeps each extra member's raw JSON text exactly as sent.
  EXPECT_EQ(e->Members.at("blockers"), R"({"servers":2,"ips":1,"x":"?"})");
  // Body stays empty when the answer parsed as a problem.
  EXPECT_TRUE(e->Body.empty());
  auto blockers = ProjectNotEmpty(base::Error::FromDetail(e));
  ASSERT_TRUE(blockers.has_value());
  // Only integer blockers are kept, so "x":"?" is dropped, and the map is ordered by key.
  EXPECT_EQ(*blockers, (std::map<std::string, int64_t>{{"ips", 1}, {"servers", 2}}));

  auto own = parseAPIError(404, R"({"code":"not_found","request_id":"body-1"})", h, now);
  EXPECT_EQ(own->RequestID, "body-1");

  // A title without a code: the whole squashed body, no problem fields.
  auto nocode = parseAPIError(400, "{\"title\": \"Bad\",\n \"code\": \"\"}", h, now);
  EXPECT_EQ(nocode->Title, "");
  EXPECT_EQ(nocode->Code, "");
  // The raw body is kept with the newline and the space after it collapsed into one space.
  EXPECT_EQ(nocode->Body, "{\"title\": \"Bad\", \"code\": \"\"}");
  EXPECT_TRUE(nocode->Members.empty());

  // A declared member of the wrong kind makes it no problem either.
  auto wrong = parseAPIError(400, R"({"code":"x","status":"400"})", h, now);
  // "status" is sent as a string rather than a number, so the whole body is rejected as a problem
  // and Code stays empty.
  EXPECT_EQ(wrong->Code, "");

  auto empty409 = parseAPIError(409, R"({"code":"project_not_empty"})", h, now);
  // A project_not_empty answer without blockers gives an empty map, while any other code gives
  // nullopt, so callers can tell "none listed" from "not this error".
  EXPECT_EQ(ProjectNotEmpty(base::Error::FromDetail(empty409)), (std::map<std::string, int64_t>{}));
  auto other409 = parseAPIError(409, R"({"code":"name_taken"})", h, now);
  EXPECT_EQ(ProjectNotEmpty(base::Error::FromDetail(other409)), std::nullopt);

  klapi::HttpHeaders ra;
  ra.Add("Retry-After", "12");
  // A Retry-After of "12" is read as 12 seconds, even with an empty body.
  EXPECT_EQ(parseAPIError(429, "", ra, now)->RetryAfter, 12s);
}

TEST(ParseAPIError, RepeatedMembersTheLaterWins) {
  klapi::HttpHeaders h;
  auto now = std::chrono::system_clock::from_time_t(1767225600);
  // Member names are case-sensitive, so "CODE" stays a separate member, and the later "code" and
  // the later "blockers" replace the earlier ones.
  auto e = parseAPIError(409,
                         R"({"code":"first","title":"T","CODE":"other","code":"project_not_empty",)"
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
  // A status of 0 with no send error means the lookup is answered normally; tests set this field
  // to make the lookup fail instead.
  Reply projectReply = Reply::Status(0);

  void SetUp() override {
    // Counts each read of /project and answers it with the current product; every other path gets
    // a 404 not_found problem.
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
  auto s = c.ServerGet(bg, 5);
  // A not_found on a server path, with the lookup reporting product "s3", puts a mismatch hint
  // ahead of the API message.
  EXPECT_TRUE(ProductMismatch(s.error()));
  EXPECT_EQ(
      s.error().Message().rfind("The token in this provider configuration belongs to an object storage project.", 0),
      0u);
  EXPECT_NE(s.error().Message().find("token field.\n\nkalvora API: not_found"), std::string::npos);
  // The product is cached.
  (void)c.ServerGet(bg, 6);
  // The second failing call reuses the product from the first lookup.
  EXPECT_EQ(lookups, 1);
}

TEST_F(Hints, VdcTokenOnABucketPath) {
  product = "vdc";
  auto b = c.ObjectStorageBucketGet(bg, "b");
  EXPECT_NE(b.error().Message().find("belongs to a project of product \"vdc\", not to an object storage project."),
            std::string::npos);
  EXPECT_NE(b.error().Message().find("provider = kalvora.<alias> on these resources."), std::string::npos);
  // With product "vdc" a server path fits the project, so the error there carries no mismatch
  // hint.
  EXPECT_FALSE(ProductMismatch(c.ServerGet(bg, 1).error()));
}

TEST_F(Hints, NoLookupForOtherCodesOrOwnPaths) {
  rig.doer->SetHandler([this](const klapi::HttpRequest& req) {
    // Counts /project but not /projects, so account paths are not mistaken for lookups.
    if (req.url.find("/project") != std::string::npos && req.url.find("/projects") == std::string::npos) lookups++;
    return req.url.find("/servers") != std::string::npos ? Reply::Problem(404, "server_not_found")
                                                         : Reply::Problem(404, "not_found");
  });
  (void)c.ServerGet(bg, 5);
  (void)c.AccountProjectGet(bg, 5);
  (void)c.ProjectGet(bg);
  EXPECT_EQ(lookups, 1);  // only the direct read of /project itself
}

TEST_F(Hints, RefusedLookupIsCachedTransportFailureIsNot) {
  projectReply = Reply::Problem(403, "forbidden");
  (void)c.ServerGet(bg, 1);
  (void)c.ServerGet(bg, 1);
  // A 403 answer to the lookup is remembered, so the second failing call does not ask again.
  EXPECT_EQ(lookups, 1);

  ClientRig other;
  int n = 0;
  other.doer->SetHandler([&](const klapi::HttpRequest& req) {
    if (req.url.ends_with("/project")) {
      n++;
      // Every lookup fails at transport level, so nothing is cached and each failing call repeats
      // the lookup in full.
      return Reply::SendError("connection reset");
    }
    return Reply::Problem(404, "not_found");
  });
  (void)other.client->ServerGet(bg, 1);
  (void)other.client->ServerGet(bg, 1);
  EXPECT_EQ(n, 10);  // five sends per lookup, and a second lookup
}

TEST_F(Hints, KeyHints) {
  using Call = std::function<base::Error(Client&)>;
  const Call servers = [&](Client& c) { return c.ServerList(bg).error(); };
  const Call tokens = [&](Client& c) { return c.ProjectTokenList(bg, 5).error(); };
  const Call projects = [&](Client& c) { return c.AccountProjectList(bg, "").error(); };
  struct Case {
    int status;
    std::string code;
    std::string path;  // what the call requests
    Call call;
    std::string hintStart;  // empty: no hint
  };
  // A hint depends on the status, the code and the path together. project_mismatch gets a hint
  // only outside /projects, and account_key_required gets one only with status 403.
  for (const auto& tc : std::vector<Case>{
           {400, "project_mismatch", "/servers", servers,
            "project_id of this provider configuration names another project"},
           {400, "project_mismatch", "/projects/5/tokens", tokens, ""},
           {403, "project_required", "/projects", projects,
            "The token of this provider configuration is an account key"},
           {403, "account_key_required", "/projects", projects, "Projects and their keys (kalvora_project,"},
           {404, "account_key_required", "/projects", projects, ""},
       }) {
    ClientRig r;
    r.doer->Push(Reply::Problem(tc.status, tc.code));
    base::Error err = tc.call(*r.client);
    ASSERT_EQ(r.doer->Last().url, "https://api.test/v1" + tc.path);
    auto e = AsAPIError(err);
    ASSERT_NE(e, nullptr);
    if (tc.hintStart.empty()) {
      EXPECT_EQ(e->Hint, "") << tc.code << tc.path;
    } else {
      EXPECT_EQ(e->Hint.rfind(tc.hintStart, 0), 0u) << tc.code << tc.path;
      // The full message starts with the hint, then a blank line, then the API's own text.
      EXPECT_EQ(err.Message().rfind(e->Hint + "\n\nkalvora API: ", 0), 0u);
    }
  }
}

}  // namespace
}  // namespace klclient
