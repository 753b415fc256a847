#include "internal/klclient/envelope.h"

#include <gtest/gtest.h>

#include "base/testing.h"

namespace klclient {
namespace {

// The location header is added in lower case; the tests below still find it under Location, so
// header lookup ignores case.
klapi::HttpHeaders Headers() {
  klapi::HttpHeaders h;
  h.Add("location", "/v1/servers/9");
  h.Add("X-Request-Id", "req-9");
  return h;
}

// Covers an empty body, an empty object, a bare null and an object with white space around it; all
// must give zero data with the status and headers still filled.
TEST(Decode, EmptyBodiesGiveAnEmptyEnvelope) {
  auto h = Headers();
  for (std::string body : {"", "{}", "null", " \n{ } "}) {
    auto env = decode<klapi::Server>(204, body, &h);
    ASSERT_TRUE(env.ok()) << body;
    EXPECT_EQ(env->Data.Id, 0);
    EXPECT_FALSE(env->Task.has_value());
    EXPECT_FALSE(env->Saved.has_value());
    EXPECT_TRUE(env->Done());
    EXPECT_EQ(env->Status, 204);
    EXPECT_EQ(env->Location, "/v1/servers/9");
    EXPECT_EQ(env->RequestID, "req-9");
  }
  // Without headers, Location and RequestID stay empty while the status is still set.
  auto env = decode<std::vector<klapi::Server>>(200, "", nullptr);
  EXPECT_TRUE(env->Data.empty());
  EXPECT_EQ(env->Status, 200);
  EXPECT_EQ(env->RequestID, "");
  // A null envelope pointer counts as done.
  EXPECT_TRUE(Done<int>(nullptr));
}

// A task with an empty id counts as done; one with an id does not, even when it is terminal. A
// null task is skipped, while saved:false is still kept as a set value.
TEST(Decode, TaskDecidesDone) {
  auto a = decode<RawJSON>(202, R"({"task":{"id":"","status":"pending","is_terminal":false}})", nullptr);
  EXPECT_TRUE(a->Done());
  auto b = decode<RawJSON>(202, R"({"task":{"id":"t-1","status":"succeeded","is_terminal":true}})", nullptr);
  ASSERT_TRUE(b.ok()) << b.error().Message();
  EXPECT_FALSE(b->Done());
  EXPECT_EQ(b->Task->Id, "t-1");
  auto c = decode<RawJSON>(202, R"({"task":null,"saved":false})", nullptr);
  EXPECT_TRUE(c->Done());
  EXPECT_EQ(c->Saved, std::optional<bool>(false));
}

TEST(Decode, MembersMatchExactlyThenWithoutCase) {
  // The upper-case DATA member is found, and an unknown top-level member is ignored.
  auto env = decode<klapi::Server>(200, R"({"DATA":{"id":7,"name":"a"},"other":1})", nullptr);
  ASSERT_TRUE(env.ok());
  EXPECT_EQ(env->Data.Id, 7);
}

// A member given more than once: every spelling of data, task and saved
// counts and the later one wins; inside a record only exact names count,
// the later again, and other spellings stay undeclared members.
TEST(Decode, RepeatedMembersTheLaterWins) {
  struct Case {
    const char* body;
    int64_t id;
    std::optional<bool> saved;
  };
  for (const auto& tc : std::vector<Case>{
           {R"({"data":{"id":1},"DATA":{"id":2}})", 2, std::nullopt},
           {R"({"DATA":{"id":2},"data":{"id":1}})", 1, std::nullopt},
           {R"({"data":{"id":1},"Data":{"id":2},"data":{"id":3}})", 3, std::nullopt},
           {R"({"data":{"id":1,"id":4}})", 4, std::nullopt},
           {R"({"data":{"id":5,"ID":6}})", 5, std::nullopt},
           {R"({"saved":true,"SAVED":false})", 0, false},
           {R"({"Saved":false,"saved":true})", 0, true},
       }) {
    auto env = decode<klapi::Server>(200, tc.body, nullptr);
    ASSERT_TRUE(env.ok()) << tc.body << ": " << env.error().Message();
    EXPECT_EQ(env->Data.Id, tc.id) << tc.body;
    EXPECT_EQ(env->Saved, tc.saved) << tc.body;
  }
  // The "ID" member is not matched by the record's own exact-name decoding, so it lands among the
  // additional properties.
  auto env = decode<klapi::Server>(200, R"({"data":{"id":5,"ID":6}})", nullptr);
  ASSERT_TRUE(env->Data.AdditionalProperties.has_value());
  EXPECT_EQ(env->Data.AdditionalProperties->count("ID"), 1u);

  // Records read member by member follow the envelope's rule.
  auto project = decode<AccountProject>(200, R"({"data":{"name":"a","NAME":"b","Id":2,"id":1}})", nullptr);
  // In records read through Fields, the later spelling wins even across letter case: NAME after
  // name gives "b", and id after Id gives 1.
  ASSERT_TRUE(project.ok()) << project.error().Message();
  EXPECT_EQ(project->Data.Name, "b");
  EXPECT_EQ(project->Data.ID, 1);
}

TEST(Decode, Failures) {
  struct Case {
    const char* name;
    const char* body;
  };
  // Each case fails in a different place: truncated input, a trailing second value, a non-object
  // root, and saved, data or task of the wrong kind.
  for (const auto& tc : std::vector<Case>{{"invalid JSON", "{\"data\": "},
                                          {"a second value", "{} {}"},
                                          {"an array", "[1]"},
                                          {"saved as a string", R"({"saved":"yes"})"},
                                          {"data of the wrong kind", R"({"data":[1]})"},
                                          {"task of the wrong kind", R"({"task":"t"})"}}) {
    auto env = decode<klapi::Server>(201, tc.body, nullptr);
    EXPECT_FALSE(env.ok()) << tc.name;
    // Every failure carries the same prefix with the status, and the json::ParseError cause stays
    // reachable through the wrapping.
    EXPECT_EQ(env.error().Message().rfind("could not parse the platform response as JSON (status 201): json: ", 0), 0u)
        << tc.name << ": " << env.error().Message();
    EXPECT_NE(env.error().As<json::ParseError>(), nullptr) << tc.name;
  }
}

TEST(Decode, ErrorTextCarriesNoAnswerBytes) {
  // The id is a string where an integer is expected; the error must describe the mismatch without
  // echoing the value.
  auto env = decode<klapi::Server>(200, R"({"data":{"id":"sekret-token-value"}})", nullptr);
  ASSERT_FALSE(env.ok());
  EXPECT_EQ(env.error().Message().find("sekret"), std::string::npos) << env.error().Message();
}

TEST(Decode, RawAndOptionalData) {
  auto raw = decode<RawJSON>(200, "{\"data\":{\"a\": 1}}", nullptr);
  // Raw data keeps the bytes exactly as sent, inner spacing included.
  EXPECT_EQ(raw->Data.text, "{\"a\": 1}");
  auto rawNull = decode<RawJSON>(200, "{\"data\":null}", nullptr);
  EXPECT_EQ(rawNull->Data.text, "null");
  auto rawMissing = decode<RawJSON>(200, "{}", nullptr);
  EXPECT_EQ(rawMissing->Data.text, "");

  // A running task without data leaves the optional empty and the envelope not done.
  auto net = decode<std::optional<klapi::Network>>(202, R"({"task":{"id":"t","status":"running","is_terminal":false}})",
                                                   nullptr);
  EXPECT_FALSE(net->Data.has_value());
  EXPECT_FALSE(net->Done());
  auto netNull = decode<std::optional<klapi::Network>>(202, R"({"data":null})", nullptr);
  EXPECT_FALSE(netNull->Data.has_value());
  auto netSet =
      decode<std::optional<klapi::Network>>(201, R"({"data":{"id":4,"name":"n","cidr":"10.0.0.0/24"}})", nullptr);
  ASSERT_TRUE(netSet->Data.has_value());
  EXPECT_EQ(netSet->Data->Id, 4);
}

TEST(Decode, NicDeletedBillableIPsInBothShapes) {
  struct Case {
    const char* body;
    std::vector<int64_t> want;
  };
  // Both list shapes give the same ids; a missing member, a string, or a mix of the two shapes
  // gives an empty list, and the decode still succeeds.
  for (const auto& tc : std::vector<Case>{{R"({"data":{"billable_ips":[12,13]}})", {12, 13}},
                                          {R"({"data":{"billable_ips":[{"id":12},{"id":13,"x":1}]}})", {12, 13}},
                                          {R"({"data":{"deleted":true}})", {}},
                                          {R"({"data":{"billable_ips":"12"}})", {}},
                                          {R"({"data":{"billable_ips":[12,{"id":13}]}})", {}}}) {
    auto env = decode<NicDeleted>(200, tc.body, nullptr);
    ASSERT_TRUE(env.ok()) << tc.body;
    EXPECT_EQ(env->Data.BillableIps, tc.want) << tc.body;
  }
}

TEST(ReadInto, PassesErrorsThroughUnchanged) {
  auto clock = std::make_shared<base::testing::FakeClock>();
  // A fake clock and fixed random source keep the call loop's waits from taking real time.
  CallLoop loop("https://api.test/v1", clock, std::make_shared<base::testing::FixedRandom>());
  auto env =
      readInto<klapi::Server>(base::Context::Background(), loop, [&](const base::Context&, klapi::HttpResponse* r) {
        r->status = 404;
        r->body = R"({"code":"server_not_found","title":"t"})";
        return base::Error();
      });
  EXPECT_FALSE(env.ok());
  // A 404 error with a code in its body reaches the caller as the call loop produced it, so Gone
  // can still match that code.
  EXPECT_TRUE(Gone(env.error(), "server_not_found"));
}

}  // namespace
}  // namespace klclient
