/*
 * Exercises the account project and project key calls of Client against a rig whose doer replays
 * queued or handled replies and records each request. The tests check the URLs, query escaping and
 * headers of the hand-built requests, and the exact JSON bodies. They also check that a retried
 * write keeps its idempotency key, that creates missing essential data end in plain errors, and
 * that a key-kind hint reaches the error message.
 */
#include <gtest/gtest.h>

#include "internal/klclient/envelope.h"
#include "internal/klclient/testing/fixture.h"

namespace klclient {
namespace {

using testing::ClientRig;
using testing::Reply;

class Projects : public ::testing::Test {
 protected:
  // Each test gets a fresh rig, and c refers into it. The member order therefore matters: rig must
  // be constructed before c binds to *rig.client.
  ClientRig rig{std::make_shared<testing::CountingRandom>(), 42};
  Client& c = *rig.client;
  base::Context bg = base::Context::Background();
};

TEST_F(Projects, ListSendsTheLabelOnlyWhenGiven) {
  // The first item carries an unknown "extra" member and the second spells its id as "ID"; both
  // must still decode.
  rig.doer->Push(Reply::Status(200, R"({"data":[{"id":3,"name":"a","status":"Active","product":"vdc",)"
                                    R"("labels":["x"],"created_at":"2026-01-01T00:00:00Z","extra":1},{"ID":4}]})"));
  auto list = c.AccountProjectList(bg, "");
  ASSERT_TRUE(list.ok()) << list.error().Message();
  ASSERT_EQ(list->size(), 2u);
  EXPECT_EQ((*list)[0].Labels, std::vector<std::string>{"x"});
  EXPECT_EQ((*list)[0].CreatedAt, std::optional<std::string>("2026-01-01T00:00:00Z"));
  EXPECT_EQ((*list)[1].ID, 4);  // member names match without regard to case
  auto req = rig.doer->Last();
  EXPECT_EQ(req.url, "https://api.test/v1/projects");
  // Account-level calls carry the bearer token but no project header.
  EXPECT_FALSE(req.headers.Has("Kalvora-Project"));
  EXPECT_EQ(req.headers.Get("Authorization"), "Bearer kvt_secret");

  (void)c.AccountProjectList(bg, "web tier");
  // The space in the label is escaped as "+".
  EXPECT_EQ(rig.doer->Last().url, "https://api.test/v1/projects?label=web+tier");
}

TEST_F(Projects, Bodies) {
  struct Case {
    const char* name;
    std::function<void()> call;
    std::string body;
  };
  // One handler answers every request with an id and a secret, so each create passes its
  // validation and only the outgoing request is under test.
  rig.doer->SetHandler([](const klapi::HttpRequest&) {
    return Reply::Status(201, R"({"data":{"id":9,"name":"n","secret":"s3cr3t"}})");
  });
  std::vector<Case> cases = {
      {"create without labels", [&] { (void)c.AccountProjectCreate(bg, "n", std::nullopt); }, R"({"name":"n"})"},
      {"create with empty labels", [&] { (void)c.AccountProjectCreate(bg, "n<", std::vector<std::string>{}); },
       R"({"name":"n\u003c","labels":[]})"},
      {"update with nothing", [&] { (void)c.AccountProjectUpdate(bg, 9, std::nullopt, std::nullopt); }, "{}"},
      {"update labels only",
       [&] {
         (void)c.AccountProjectUpdate(bg, 9, std::nullopt, std::vector<std::string>{"a", "b"});
       },
       R"({"labels":["a","b"]})"},
      {"token with name only", [&] { (void)c.ProjectTokenCreate(bg, 9, "k", "", std::nullopt); }, R"({"name":"k"})"},
      {"token with everything", [&] { (void)c.ProjectTokenCreate(bg, 9, "k", "rw", 30); },
       R"({"name":"k","scope":"rw","expires_in_days":30})"},
  };
  for (auto& tc : cases) {
    tc.call();
    auto req = rig.doer->Last();
    ASSERT_TRUE(req.body.has_value()) << tc.name;
    EXPECT_EQ(*req.body, tc.body) << tc.name;
    EXPECT_EQ(req.headers.Get("Content-Type"), "application/json") << tc.name;
    // Every write carries an idempotency key of the length asserted here, whatever its body.
    EXPECT_EQ(req.headers.Get("Idempotency-Key").size(), 35u) << tc.name;
  }
}

TEST_F(Projects, CreatesWithoutEssentialDataFail) {
  // The 429 is retried. The 201 without an id then fails with a message built from the status and
  // the X-Request-Id header.
  rig.doer->Push(Reply::Status(429));
  rig.doer->Push(Reply::Status(201, R"({"data":{"name":"n"}})").Header("X-Request-Id", "r-7"));
  auto p = c.AccountProjectCreate(bg, "n", std::nullopt);
  EXPECT_EQ(p.error().Message(),
            "the platform answered 201 to the project order without a project id (request ID r-7)");
  EXPECT_EQ(AsAPIError(p.error()), nullptr);
  auto reqs = rig.doer->Requests();
  ASSERT_EQ(reqs.size(), 2u);
  // Both attempts of the one create carry the same idempotency key.
  EXPECT_EQ(reqs[0].headers.Get("Idempotency-Key"), reqs[1].headers.Get("Idempotency-Key"));

  rig.doer->Push(Reply::Status(201, R"({"data":{"id":5}})").Header("X-Request-Id", "r-8"));
  auto t = c.ProjectTokenCreate(bg, 1, "k", "", std::nullopt);
  EXPECT_EQ(t.error().Message(),
            "the platform answered 201 to the key issue without the key id or its secret (request ID r-8)");

  // With both id and secret present the key decodes. ToJSON writes absent timestamps as null and
  // includes the secret.
  rig.doer->Push(Reply::Status(201, R"({"data":{"id":5,"secret":"abc","prefix":"kvt_ab"}})"));
  auto t2 = c.ProjectTokenCreate(bg, 1, "k", "", std::nullopt);
  ASSERT_TRUE(t2.ok());
  EXPECT_EQ(t2->Secret, "abc");
  EXPECT_EQ(t2->ToJSON(), R"({"id":5,"name":"","prefix":"kvt_ab","scope":"","status":"","issued_via":"",)"
                          R"("created_at":null,"expires_at":null,"last_used_at":null,"secret":"abc"})");
}

TEST_F(Projects, RevokeAndDelete) {
  ASSERT_TRUE(c.ProjectTokenRevoke(bg, 7, 12).ok());
  auto req = rig.doer->Last();
  // The revoke is checked through its request: a DELETE with no body and no Content-Type, but
  // still with an idempotency key.
  EXPECT_EQ(req.method, "DELETE");
  EXPECT_EQ(req.url, "https://api.test/v1/projects/7/tokens/12");
  EXPECT_FALSE(req.body.has_value());
  EXPECT_FALSE(req.headers.Has("Content-Type"));
  EXPECT_TRUE(req.headers.Has("Idempotency-Key"));

  rig.doer->Push(Reply::Status(204, "garbage"));
  EXPECT_TRUE(c.AccountProjectDelete(bg, 7).ok());  // the body is not read
  // A 403 problem with code account_key_required yields an error message that begins with the hint
  // text explainKey sets for that code.
  rig.doer->Push(Reply::Problem(403, "account_key_required"));
  base::Error err = c.AccountProjectDelete(bg, 7);
  EXPECT_EQ(err.Message().rfind("Projects and their keys", 0), 0u);
}

}  // namespace
}  // namespace klclient
