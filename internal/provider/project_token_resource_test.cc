/*
 * Exercises the project key resource through a provider harness whose HTTP calls are answered by
 * routed fake replies. The tests cover the import ID parser as a table, create storing the secret
 * from the issue answer, and failure diagnostics chosen by error code and by the before/after
 * listings. They also cover read dropping keys that are not active, which plan changes replace,
 * the one-time in-place expiry after an import, and the destroy warning with each revoke outcome.
 * Loops register the same route again for each case, and the newest registration answers.
 */
#include "internal/provider/project_token_resource.h"

#include <gtest/gtest.h>

#include "internal/provider/provider_testing.h"
#include "internal/provider/server_test_util.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

const std::string kType = "kalvora_project_token";
// A value of the shape the secret description gives, used to check the secret reaches state
// unchanged.
const std::string kSecret = "kvtk0123456789abcdef0123456789abcdef0123456789abcdef";

// Builds one key record with scope always "rw" and a fixed prefix. The extra text is spliced in
// raw before the closing brace, so it must begin with a comma, as the issue reply in the create
// test does.
std::string tokenJSON(int64_t id, const std::string& name, const std::string& status = "active",
                      const std::string& extra = "") {
  return "{\"id\":" + std::to_string(id) + ",\"name\":\"" + name + "\",\"prefix\":\"kvtk0123\",\"scope\":\"rw\"," +
         "\"status\":\"" + status + "\",\"issued_via\":\"api\",\"created_at\":\"2026-12-01T10:00:00Z\"" + extra + "}";
}

TEST(ProjectTokenImportID, AcceptsTwoPositiveNumbers) {
  struct Case {
    std::string id;
    bool ok;
    int64_t project = 0, token = 0;
  };
  // Covers trimming, a leading plus, a wrong number of parts, zero, a negative ID, a non-number,
  // empty parts, inner space and a value beyond int64.
  const std::vector<Case> cases = {
      {"4711,815", true, 4711, 815},
      {" 4711 , 815\t", true, 4711, 815},
      {"+4711,815", true, 4711, 815},
      {"4711", false},
      {"4711,815,1", false},
      {"0,815", false},
      {"4711,-815", false},
      {"4711,abc", false},
      {"4711,", false},
      {",815", false},
      {"47 11,815", false},
      {"99999999999999999999,1", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.id);
    const auto got = parseProjectTokenImportID(c.id);
    ASSERT_EQ(got.has_value(), c.ok);
    if (!c.ok) continue;
    EXPECT_EQ(got->project_id, c.project);
    EXPECT_EQ(got->token_id, c.token);
  }
}

// SetUp configures the provider and routes its HTTP calls to the fake routes. config() always sets
// project_id 7 and the given name, and issued() is the state as after a create with secret, id 815
// and no expiry.
class ProjectTokenResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(h.configure().HasError());
    routes.Install(*h.doer);
  }
  Value config(const std::string& name, std::map<std::string, Value> more = {}) {
    more["project_id"] = Value::Int(7);
    more["name"] = Value::String(name);
    return h.resourceObject(kType, more);
  }
  Value issued(const std::string& name = "ci", const std::string& scope = "rw") {
    return h.resourceObject(kType, {{"id", Value::Int(815)},
                                    {"project_id", Value::Int(7)},
                                    {"name", Value::String(name)},
                                    {"scope", Value::String(scope)},
                                    {"secret", Value::String(kSecret)},
                                    {"prefix", Value::String("kvtk0123")},
                                    {"status", Value::String("active")},
                                    {"created_at", Value::String("2026-12-01T10:00:00Z")}});
  }

  ProviderHarness h;
  Routes routes;
};

TEST_F(ProjectTokenResourceTest, CreateKeepsTheSecretFromTheIssueAnswerOnly) {
  routes.On("GET /projects/7/tokens", Reply::Status(200, data("[" + tokenJSON(1, "old") + "]")));
  std::string body;
  // Captures the request body, so the test can check which fields are sent.
  routes.On("POST /projects/7/tokens", [&](const klapi::HttpRequest& r) {
    body = r.body.value_or("");
    return Reply::Status(201, data(tokenJSON(815, "ci", "active", ",\"secret\":\"" + kSecret + "\"")));
  });
  const Value cfg = config("ci", {{"scope", Value::String("rw")}, {"expires_in_days", Value::Int(90)}});
  const auto planned = h.plan(kType, Value(), cfg);
  ASSERT_FALSE(planned.diagnostics.HasError());
  const auto applied = h.apply(kType, Value(), planned, cfg);
  ASSERT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].detail;
  // The project ID travels in the path, so the body holds only name, scope and the configured
  // expiry.
  EXPECT_EQ(body, "{\"name\":\"ci\",\"scope\":\"rw\",\"expires_in_days\":90}");
  EXPECT_TRUE(applied.new_state.Attr("secret").Equals(Value::String(kSecret)));
  EXPECT_TRUE(applied.new_state.Attr("id").Equals(Value::Int(815)));
  // tokenJSON carries no expires_at, so the state's expires_at is null while expires_in_days stays
  // as configured.
  EXPECT_TRUE(applied.new_state.Attr("expires_at").IsNull());
  EXPECT_TRUE(applied.new_state.Attr("expires_in_days").Equals(Value::Int(90)));

  // The list never carries the secret; the read keeps the stored one.
  routes.On("GET /projects/7/tokens", Reply::Status(200, data("[" + tokenJSON(815, "ci") + "]")));
  const auto read = h.read(kType, applied.new_state);
  ASSERT_FALSE(read.diagnostics.HasError());
  EXPECT_TRUE(read.new_state.Equals(applied.new_state));
  const auto again = h.plan(kType, read.new_state, cfg);
  EXPECT_TRUE(again.planned_state.Equals(read.new_state));

  // Without a configured scope the platform's default is planned.
  const auto defaulted = h.plan(kType, Value(), config("ci"));
  EXPECT_TRUE(defaulted.planned_state.Attr("scope").Equals(Value::String("read")));
}

TEST_F(ProjectTokenResourceTest, FailedIssuesSayWhatToRevoke) {
  struct Case {
    std::string name;
    Reply issue;
    bool listBeforeFails;
    std::string listAfter;
    std::string summary;
    std::string detailStart;
  };
  const std::string before = "[" + tokenJSON(1, "ci", "revoked") + "]";
  // Only 816 is both new since the snapshot and active, and its padded name still matches "ci"
  // once trimmed.
  const std::string after =
      "[" + tokenJSON(1, "ci", "revoked") + "," + tokenJSON(2, "ci", "revoked") + "," + tokenJSON(816, " ci ") + "]";
  // Each detailStart is a prefix of the diagnostic detail, and an empty one accepts any detail.
  // The 401 case is expected to count as refused before any key was issued. An issue answer
  // without a secret is expected to fail like a lost answer and still name the new key.
  const std::vector<Case> cases = {
      {"name taken", Reply::Problem(409, "token_name_taken"), false, after, "The key name is already taken",
       "Project 7 already has an active key named ci. Take another name, or revoke that key first (client area or "
       "DELETE /v1/projects/{id}/tokens/{token_id}).\n\nkalvora API"},
      {"quota", Reply::Problem(409, "quota_exceeded"), false, after, "Could not issue the project key", "kalvora API"},
      {"busy", Reply::Problem(409, "project_busy"), false, after, "Could not issue the project key", "kalvora API"},
      {"refused before any work", Reply::Problem(401, "invalid_token"), false, after, "Could not issue the project key",
       ""},
      {"issued, answer lost", Reply::Problem(502, "bad_gateway"), false, after,
       "The project key was not issued cleanly",
       "The key was issued, but its secret was lost with the answer: key 816 ( ci ) of project 7 is active and NOT "
       "in Terraform state. Revoke it (client area, or DELETE /v1/projects/7/tokens/816) and run apply again.\n\n"},
      {"no listing before", Reply::Problem(502, "bad_gateway"), true, after, "The project key was not issued cleanly",
       "The outcome is unknown: the key may have been issued, and its secret is lost.\n\nkalvora API"},
      {"nothing new", Reply::Problem(502, "bad_gateway"), false, before, "The project key was not issued cleanly",
       "The outcome is unknown: the key may have been issued, and its secret is lost.\n\nkalvora API"},
      {"answer without secret", Reply::Status(201, data(tokenJSON(816, "ci"))), false, after,
       "The project key was not issued cleanly", "The key was issued, but its secret was lost"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int lists = 0;
    // The first GET is the snapshot taken before the issue, and any later GET is the search after
    // the failure.
    routes.On("GET /projects/7/tokens", [&](const klapi::HttpRequest&) {
      ++lists;
      if (lists == 1 && c.listBeforeFails) return Reply::Problem(403, "forbidden");
      return Reply::Status(200, data(lists == 1 ? before : c.listAfter));
    });
    routes.On("POST /projects/7/tokens", c.issue);
    const Value cfg = config("ci");
    const auto applied = h.apply(kType, Value(), h.plan(kType, Value(), cfg), cfg);
    ASSERT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{c.summary});
    // rfind with position 0 only matches at the start, making this a starts-with check.
    EXPECT_EQ(applied.diagnostics.items()[0].detail.rfind(c.detailStart, 0), 0u)
        << applied.diagnostics.items()[0].detail;
    EXPECT_TRUE(applied.new_state.IsNull());
    if (c.listBeforeFails) {
      // With no snapshot, the search after the failure is skipped, so only one listing happens.
      EXPECT_EQ(lists, 1);
    }
  }
}

// Revoked, expired and missing keys, and a project answered with not_found, all drop the state
// without an error. Any other listing failure keeps the state and reports the read error.
TEST_F(ProjectTokenResourceTest, ReadDropsKeysThatStoppedWorking) {
  struct Case {
    std::string name;
    Reply list;
    bool removed;
    std::string error;
  };
  const std::vector<Case> cases = {
      {"active", Reply::Status(200, data("[" + tokenJSON(815, "ci") + "]")), false, ""},
      {"revoked", Reply::Status(200, data("[" + tokenJSON(815, "ci", "revoked") + "]")), true, ""},
      {"expired", Reply::Status(200, data("[" + tokenJSON(815, "ci", "expired") + "]")), true, ""},
      {"missing", Reply::Status(200, data("[" + tokenJSON(9, "ci") + "]")), true, ""},
      {"project gone", Reply::Problem(404, "not_found"), true, ""},
      {"other failure", Reply::Problem(403, "account_key_required"), false, "Could not read the keys of the project"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routes.On("GET /projects/7/tokens", c.list);
    const auto read = h.read(kType, issued());
    EXPECT_EQ(read.new_state.IsNull(), c.removed);
    if (c.error.empty()) {
      EXPECT_FALSE(read.diagnostics.HasError());
    } else {
      EXPECT_EQ(errorSummaries(read.diagnostics), std::vector<std::string>{c.error});
    }
  }
}

TEST_F(ProjectTokenResourceTest, OnlyRealChangesReplaceTheKey) {
  const Value prior = issued("ci", "rw");
  struct Case {
    std::string name;
    Value cfg;
    bool replace;
  };
  // The prior state was issued with scope rw, so only whitespace around the name stays in place.
  const std::vector<Case> cases = {
      {"white space around the name", config(" ci ", {{"scope", Value::String("rw")}}), false},
      {"another name", config("cd", {{"scope", Value::String("rw")}}), true},
      {"scope left out means read", config("ci"), true},
      {"another project",
       h.resourceObject(kType,
                        {{"project_id", Value::Int(8)}, {"name", Value::String("ci")}, {"scope", Value::String("rw")}}),
       true},
      {"an expiry appears", config("ci", {{"scope", Value::String("rw")}, {"expires_in_days", Value::Int(30)}}), true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const auto planned = h.plan(kType, prior, c.cfg);
    ASSERT_FALSE(planned.diagnostics.HasError());
    EXPECT_EQ(!planned.requires_replace.empty(), c.replace);
  }

  // An in-place update calls nothing and keeps the secret.
  const Value cfg = config(" ci ", {{"scope", Value::String("rw")}});
  // The count of calls made through the doer must not change: an in-place update sends nothing,
  // stores the new spelling and keeps the secret.
  const size_t before = h.doer->Count();
  const auto applied = h.apply(kType, prior, h.plan(kType, prior, cfg), cfg);
  ASSERT_FALSE(applied.diagnostics.HasError());
  EXPECT_EQ(h.doer->Count(), before);
  EXPECT_TRUE(applied.new_state.Attr("name").Equals(Value::String(" ci ")));
  EXPECT_TRUE(applied.new_state.Attr("secret").Equals(Value::String(kSecret)));
}

TEST_F(ProjectTokenResourceTest, AnImportedKeyTakesItsExpiryInPlaceOnce) {
  // The space after the comma is trimmed by the parser.
  const auto imported = h.engine.ImportResourceState(base::Context::Background(), kType, "7, 815", {});
  ASSERT_FALSE(imported.diagnostics.HasError());
  EXPECT_TRUE(imported.state.Attr("project_id").Equals(Value::Int(7)));
  routes.On("GET /projects/7/tokens", Reply::Status(200, data("[" + tokenJSON(815, "ci") + "]")));
  const auto read = h.read(kType, imported.state, imported.private_state);
  ASSERT_FALSE(read.diagnostics.HasError());
  // After an import the secret is null, while name and scope come from the listing.
  EXPECT_TRUE(read.new_state.Attr("secret").IsNull());
  EXPECT_TRUE(read.new_state.Attr("scope").Equals(Value::String("rw")));
  EXPECT_TRUE(read.new_state.Attr("name").Equals(Value::String("ci")));

  const Value cfg = config("ci", {{"scope", Value::String("rw")}, {"expires_in_days", Value::Int(90)}});
  // The private state from the read carries the adopted mark, so a first expires_in_days of 90 is
  // written in place instead of replacing the key.
  const auto planned = h.plan(kType, read.new_state, cfg, read.private_state);
  ASSERT_FALSE(planned.diagnostics.HasError());
  EXPECT_TRUE(planned.requires_replace.empty());
  const auto applied = h.apply(kType, read.new_state, planned, cfg);
  ASSERT_FALSE(applied.diagnostics.HasError());
  EXPECT_TRUE(applied.new_state.Attr("expires_in_days").Equals(Value::Int(90)));
  // The successful update clears the adopted mark from private state.
  EXPECT_EQ(applied.private_state.find("adopted"), std::string::npos);

  // The marker is gone: a later change replaces the key.
  const Value changed = config("ci", {{"scope", Value::String("rw")}, {"expires_in_days", Value::Int(30)}});
  EXPECT_FALSE(h.plan(kType, applied.new_state, changed, applied.private_state).requires_replace.empty());

  // A single number is rejected, and the detail quotes the input as given.
  const auto bad = h.engine.ImportResourceState(base::Context::Background(), kType, "815", {});
  ASSERT_EQ(errorSummaries(bad.diagnostics), std::vector<std::string>{"Invalid ID: project key"});
  EXPECT_EQ(bad.diagnostics.items()[0].detail,
            "Expected <project ID>,<key ID> - for example 4711,815. Got \"815\". The key ids are in GET "
            "/v1/projects/{id}/tokens.");
}

TEST_F(ProjectTokenResourceTest, DestroyWarnsAndRevokes) {
  const Value prior = issued();
  const auto planned = h.plan(kType, prior, Value());
  const auto* w = find(planned.diagnostics, "The project key will be revoked");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->detail,
            "Key 815 (ci) of project 7 stops working at once: every script, pipeline or customer using its secret "
            "loses access.");

  // A 204, token_not_found and not_found all count as revoked and drop the state. A forbidden
  // answer reports an error.
  for (const auto& [reply, ok] : std::vector<std::pair<Reply, bool>>{{Reply::Status(204), true},
                                                                     {Reply::Problem(404, "token_not_found"), true},
                                                                     {Reply::Problem(404, "not_found"), true},
                                                                     {Reply::Problem(403, "forbidden"), false}}) {
    routes.On("DELETE /projects/7/tokens/815", reply);
    const auto applied = h.apply(kType, prior, planned, Value());
    if (ok) {
      EXPECT_FALSE(applied.diagnostics.HasError());
      EXPECT_TRUE(applied.new_state.IsNull());
    } else {
      EXPECT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{"Could not revoke the project key"});
    }
  }
}

}  // namespace
}  // namespace provider
