// Create, read, import and delete of kalvora_server through the framework's
// engine, against a scripted platform.
#include <gtest/gtest.h>

#include <atomic>

#include "internal/provider/platform_waits.h"
#include "internal/provider/provider_testing.h"
#include "internal/provider/server_crud.h"
#include "internal/provider/server_resource.h"
#include "internal/provider/server_steps.h"
#include "internal/provider/server_test_util.h"
#include "tfplugin/framework/privatestate.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

const std::string kType = "kalvora_server";
// The password is looked for in every request body and in error details, so a distinctive value
// keeps other text from matching by chance.
const std::string kPassword = "Sup3rSecretPw";

// Builds a running, powered server record of type 1 with image ubuntu-24, the shape config()
// orders, and one primary address with ID 7. `extra` is pasted just before the closing brace, so
// it must begin with a comma.
std::string serverJSON(int64_t id, const std::string& name, const std::string& extra = "") {
  return R"({"id":)" + std::to_string(id) + R"(,"name":")" + name +
         R"(","status":"running","power":true,"server_type_id":1,"image":"ubuntu-24","cores":2,"memory_mb":4096,"disk_gb":40,"tags":["a"],"ips":[{"id":7,"address":"203.0.113.7","primary":true}])" +
         extra + "}";
}

// Each test drives the provider through the harness's plan and apply against scripted routes.
// SetUp answers the lookups that planning and creating server 42 make. A test replaces a route by
// calling On again with the same method and path, as ReadByError does three times.
class ServerResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // Without a configured provider there is no client to answer, so the test stops here.
    ASSERT_FALSE(h.configure().HasError());
    routes.Install(*h.doer);
    // Type 1 with sliders pricing and the ubuntu-24 image are exactly what config() names, so
    // planning finds the type and the image.
    routes.On("GET /server-types", Reply::Status(200, data(R"([{"id":1,"name":"Vantor","pricing_mode":"sliders"}])")));
    routes.On("GET /server-types/1/images",
              Reply::Status(200, data(R"([{"id":"ubuntu-24","name":"Ubuntu","type":"os","category":"linux"}])")));
    routes.On("GET /server-types/1/pricing", Reply::Status(200, data(R"({"pricing_mode":"sliders"})")));
    // No servers yet, so the same-name check made before the order finds nothing.
    routes.On("GET /servers", Reply::Status(200, data("[]")));
    // The read that follows a successful create gets web-1 back as ID 42.
    routes.On("GET /servers/42", Reply::Status(200, data(serverJSON(42, "web-1"))));
    routes.On("POST /servers/42/tags", Reply::Status(200, data("{}")));
  }

  // Builds a public_ipv4 object with `reuse` always null; the tests vary only `id` and `new`.
  Value ipv4(Value id, Value isNew) {
    return Value::Object(publicIPv4AttrTypes(), {{"id", id}, {"new", isNew}, {"reuse", Value::Null(fw::Type::Bool())}});
  }
  // Builds a complete configuration for web-1. Entries in `extra` are added, and because they are
  // assigned after the defaults they also replace them (tags, for example).
  Value config(Value publicIPv4, std::map<std::string, Value> extra = {}) {
    std::map<std::string, Value> attrs = {{"server_type_id", Value::Int(1)},
                                          {"image", Value::String("ubuntu-24")},
                                          {"name", Value::String("web-1")},
                                          {"cores", Value::Int(2)},
                                          {"memory_mb", Value::Int(4096)},
                                          {"disk_gb", Value::Int(40)},
                                          {"password", Value::String(kPassword)},
                                          {"ssh_keys", Value::Set(fw::Type::Number(), {Value::Int(3)})},
                                          {"public_ipv4", publicIPv4}};
    for (auto& [k, v] : extra) attrs[k] = v;
    return h.resourceObject(kType, attrs);
  }
  Value newIP() { return ipv4(Value::Null(fw::Type::Number()), Value::Bool(true)); }

  // Plans from a null prior state and applies that plan. A plan error fails the test, but the
  // apply still runs, so its diagnostics still show.
  fw::ApplyOutput create(const Value& cfg) {
    const auto planned = h.plan(kType, Value(), cfg);
    EXPECT_FALSE(planned.diagnostics.HasError());
    return h.apply(kType, Value(), planned, cfg);
  }
  // Keeps the requests with this method whose URL contains `pathPart` anywhere. For example,
  // "/v1/servers" also matches "/v1/servers/42/tags" and any query string.
  std::vector<klapi::HttpRequest> sent(const std::string& method, const std::string& pathPart) {
    std::vector<klapi::HttpRequest> out;
    for (const auto& r : h.doer->Requests()) {
      if (r.method == method && r.url.find(pathPart) != std::string::npos) out.push_back(r);
    }
    return out;
  }
  // When no diagnostic has this summary, returns a placeholder naming it, so the miss shows in the
  // assertion message rather than as a null dereference.
  static std::string detailOf(const fw::Diagnostics& d, const std::string& summary) {
    const auto* x = find(d, summary);
    return x ? x->detail : "<no " + summary + ">";
  }

  ProviderHarness h;
  Routes routes;
};

TEST_F(ServerResourceTest, CreateSendsThePasswordOnceAndKeepsItOutOfState) {
  routes.On("POST /servers", [](const klapi::HttpRequest&) {
    return Reply::Status(201, R"({"data":)" + serverJSON(42, "web-1") +
                                  R"(,"task":{"id":"t1","status":"succeeded","is_terminal":true}})");
  });
  const Value cfg =
      config(ipv4(Value::Int(9), Value::Bool(true)), {{"tags", Value::Set(fw::Type::String(), {Value::String("a")})}});
  const auto applied = create(cfg);
  ASSERT_FALSE(applied.diagnostics.HasError())
      << applied.diagnostics.items()[0].summary << ": " << applied.diagnostics.items()[0].detail;
  // The order is sent first, so posts[0] is the order even though the later tags POST also matches
  // this path.
  const auto posts = sent("POST", "/v1/servers");
  ASSERT_GE(posts.size(), 1u);
  const std::string body = posts[0].body.value_or("");
  EXPECT_NE(body.find("\"password\":\"" + kPassword + "\""), std::string::npos);
  // The config sets both id 9 and new = true, and the body carries only the id.
  EXPECT_NE(body.find("\"public_ipv4\":{\"id\":9}"), std::string::npos) << body;  // id wins, new is not sent
  // Tags are not part of the order; they go in their own POST to /servers/42/tags, checked further
  // down.
  EXPECT_EQ(body.find("tags"), std::string::npos);
  // Every recorded request is scanned, and exactly one body, the order's, may hold the password.
  size_t withPassword = 0;
  for (const auto& r : h.doer->Requests()) {
    if (r.body.value_or("").find(kPassword) != std::string::npos) ++withPassword;
  }
  EXPECT_EQ(withPassword, 1u);
  // The write-only values stay null in state, while `started` follows the answer's power flag.
  EXPECT_TRUE(applied.new_state.Attr("password").IsNull());
  EXPECT_TRUE(applied.new_state.Attr("setup").IsNull());
  EXPECT_TRUE(applied.new_state.Attr("id").Equals(Value::Int(42)));
  EXPECT_TRUE(applied.new_state.Attr("started").Equals(Value::Bool(true)));
  EXPECT_EQ(sent("POST", "/servers/42/tags").size(), 1u);
  EXPECT_TRUE(applied.new_state.IsWhollyKnown());
}

// Here the server exists but its task ends failed. The result is one error plus the taint notice,
// which stays a warning and whose detail opens with the server's ID.
TEST_F(ServerResourceTest, AFailureAfterTheFirstWriteKeepsTheServerWithTheTaintWarning) {
  routes.On("POST /servers", [](const klapi::HttpRequest&) {
    return Reply::Status(
        201, R"({"data":)" + serverJSON(42, "web-1") + R"(,"task":{"id":"t1","status":"failed","is_terminal":true}})");
  });
  const auto applied = create(config(newIP()));
  EXPECT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{"The platform did not finish the operation"});
  const auto* taint = find(applied.diagnostics, "The server was created, but the resource is marked tainted");
  ASSERT_NE(taint, nullptr);
  EXPECT_EQ(taint->severity, fw::Severity::kWarning);
  // rfind starting at position 0 only matches at the start, so this is a prefix test.
  EXPECT_EQ(taint->detail.rfind("Server 42 exists and is being billed.", 0), 0u);
  // The first state: planned values and the answer; unknown power and labels are null.
  EXPECT_TRUE(applied.new_state.Attr("id").Equals(Value::Int(42)));
  EXPECT_TRUE(applied.new_state.Attr("started").IsNull());
  EXPECT_TRUE(applied.new_state.Attr("tags").IsNull());
  EXPECT_TRUE(applied.new_state.Attr("password").IsNull());
}

// A stop that arrives while the order is answered leaves the task running. The apply reports an
// interrupt, still records ID 42 and keeps the taint notice a warning.
TEST_F(ServerResourceTest, AStopAfterTheFirstWriteKeepsTheTaintWarningAWarning) {
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  routes.On("POST /servers", [&](const klapi::HttpRequest&) {
    cancel();  // Terraform's stop request arrives while the order is answered
    return Reply::Status(201, R"({"data":)" + serverJSON(42, "web-1") + R"(,"task":{"id":"t1","status":"running"}})");
  });
  const Value cfg = config(newIP());
  const auto planned = h.plan(kType, Value(), cfg);
  // The cancellable context reaches the provider only through apply's last argument.
  const auto applied = h.apply(kType, Value(), planned, cfg, ctx);
  EXPECT_EQ(errorSummaries(applied.diagnostics),
            std::vector<std::string>{"Terraform was interrupted before the platform finished"});
  const auto* taint = find(applied.diagnostics, "The server was created, but the resource is marked tainted");
  ASSERT_NE(taint, nullptr);
  EXPECT_EQ(taint->severity, fw::Severity::kWarning);
  EXPECT_TRUE(applied.new_state.Attr("id").Equals(Value::Int(42)));
}

// Three answers leave the outcome of the order unknown. After each one the provider lists the
// servers and reports web-1 as ID 42, because db (ID 5) was there before the order and web-1 was
// not.
TEST_F(ServerResourceTest, AnUncertainCreateFindsTheServerByName) {
  std::atomic<bool> ordered{false};
  routes.On("GET /servers", [&](const klapi::HttpRequest&) {
    // Before the order (the plan's and Create's lists): another server with
    // another name; after it: the new one.
    return !ordered ? Reply::Status(200, data("[" + serverJSON(5, "db") + "]"))
                    : Reply::Status(200, data("[" + serverJSON(5, "db") + "," + serverJSON(42, "web-1") + "]"));
  });
  const struct {
    const char* name;
    Reply answer;
  } cases[] = {
      {"not JSON", Reply::Status(201, "<html>oops")},
      {"no server id", Reply::Status(201, data("{}"))},
      {"500", Reply::Problem(500, "internal_error")},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The flag is reset for each case, so the lists made while planning the next case show only db
    // again.
    ordered = false;
    routes.On("POST /servers", [&ordered, answer = c.answer](const klapi::HttpRequest&) {
      ordered = true;
      return answer;
    });
    const auto applied = create(config(newIP()));
    EXPECT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{"Could not create the server"});
    const std::string d = detailOf(applied.diagnostics, "Could not create the server");
    EXPECT_NE(d.find("THE SERVER WAS CREATED AND IS ALREADY BEING BILLED: ID 42, name \"web-1\"."), std::string::npos)
        << d;
    EXPECT_NE(d.find("terraform import <resource address> 42   - import this server"), std::string::npos);
    // The order had new = true, so the detail also warns that an address came with it.
    EXPECT_NE(d.find("The request carried a public address."), std::string::npos);
    // Whatever the detail says, the password must not be in it.
    EXPECT_EQ(d.find(kPassword), std::string::npos);
    EXPECT_TRUE(applied.new_state.IsNull());
  }
}

// A 403 means no work was done. No extra list is made, and the detail neither claims a created
// server nor mentions an address.
TEST_F(ServerResourceTest, ARequestRefusedBeforeAnyWorkRunsNoSearch) {
  routes.On("POST /servers", Reply::Problem(403, "forbidden"));
  const auto applied = create(config(newIP()));
  const std::string d = detailOf(applied.diagnostics, "Could not create the server");
  EXPECT_EQ(d.find("THE SERVER WAS CREATED"), std::string::npos);
  EXPECT_EQ(d.find("carried a public address"), std::string::npos);
  // The plan's same-name check and the list before the order only.
  EXPECT_EQ(sent("GET", "/v1/servers").size(), 2u);
}

// A 404 ip_not_found on the order makes the provider read address 9 and say whether it is held,
// free or unreadable. The general address paragraph is then left out.
TEST_F(ServerResourceTest, ARefusedAddressIsExplained) {
  routes.On("POST /servers", Reply::Problem(404, "ip_not_found"));
  const struct {
    const char* name;
    Reply ip;
    const char* want;
  } cases[] = {
      {"held", Reply::Status(200, data(R"({"id":9,"address":"203.0.113.9","server_id":77})")),
       "ADDRESS 203.0.113.9 (ID 9) EXISTS AND IS HELD BY SERVER 77."},
      {"free", Reply::Status(200, data(R"({"id":9,"address":"203.0.113.9"})")),
       "Address 203.0.113.9 (ID 9) exists and is free right now"},
      {"unreadable", Reply::Problem(404, "ip_not_found"), "Address 9 could not be read right now"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routes.On("GET /ips/9", c.ip);
    // Requests and sleeps pile up across cases in one harness, so each case counts from its own
    // baseline.
    const size_t readsBefore = sent("GET", "/v1/ips/9").size();
    const size_t pausesBefore = h.clock->Sleeps().size();
    // Address 9 is given by id and `new` is null.
    const auto applied = create(config(ipv4(Value::Int(9), Value::Null(fw::Type::Bool()))));
    const std::string d = detailOf(applied.diagnostics, "Could not create the server");
    EXPECT_NE(d.find(c.want), std::string::npos) << d;
    EXPECT_EQ(d.find("carried a public address"), std::string::npos);
    // An address the platform does not show is asked for six times, five
    // seconds apart, before the hint gives up on it.
    const bool unreadable = std::string_view(c.name) == "unreadable";
    EXPECT_EQ(sent("GET", "/v1/ips/9").size() - readsBefore, unreadable ? 6u : 1u);
    const auto sleeps = h.clock->Sleeps();
    // Six reads make five pauses of five seconds, one between each pair of reads. A readable
    // address is read once, with no pause.
    EXPECT_EQ(std::vector<base::Duration>(sleeps.begin() + static_cast<std::ptrdiff_t>(pausesBefore), sleeps.end()),
              std::vector<base::Duration>(unreadable ? 5 : 0, std::chrono::seconds(5)));
  }
  // A fresh address: no read, the general paragraph.
  const auto applied = create(config(newIP()));
  EXPECT_NE(detailOf(applied.diagnostics, "Could not create the server").find("carried a public address"),
            std::string::npos);
}

// "0", "-1", a trailing letter, a leading space and the empty ID are each refused with the same
// summary.
TEST_F(ServerResourceTest, ImportTakesOnlyAPositiveDecimalID) {
  for (const char* bad : {"0", "-1", "x", "12a", " 12", ""}) {
    SCOPED_TRACE(bad);
    const auto out = h.engine.ImportResourceState(base::Context(), kType, bad, {});
    EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Invalid server ID"});
  }
  const auto out = h.engine.ImportResourceState(base::Context(), kType, "42", {});
  ASSERT_FALSE(out.diagnostics.HasError());
  // The import is followed by a read, which fills the rest and never the write-only values.
  const auto read = h.read(kType, out.state, out.private_state);
  ASSERT_FALSE(read.diagnostics.HasError());
  EXPECT_TRUE(read.new_state.Attr("id").Equals(Value::Int(42)));
  EXPECT_TRUE(read.new_state.Attr("password").IsNull());
  EXPECT_TRUE(read.new_state.Attr("public_ipv4").IsNull());
  fw::Diagnostics d;
  const auto priv = fw::PrivateState::Decode(read.private_state, d);
  EXPECT_EQ(priv.GetKey("adopted", d), std::optional<std::string>("true"));
}

// A read of server 42 can end three ways. The server's own not-found drops it with no diagnostics.
// The project's not_found keeps the state with an error. Any other failure is a read error.
TEST_F(ServerResourceTest, ReadByError) {
  const Value state = h.resourceObject(kType, {{"id", Value::Int(42)}});
  routes.On("GET /servers/42", Reply::Problem(404, "server_not_found"));
  auto out = h.read(kType, state);
  EXPECT_TRUE(out.diagnostics.empty());
  EXPECT_TRUE(out.new_state.IsNull());

  routes.On("GET /servers/42", Reply::Problem(404, "not_found"));
  out = h.read(kType, state);
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"The project is unavailable"});
  EXPECT_FALSE(out.new_state.IsNull());

  routes.On("GET /servers/42", Reply::Problem(500, "internal_error"));
  out = h.read(kType, state);
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not read the server"});
}

// `now` is second 1000. A mark until 1100 is still valid, while one until 999 has expired. Every
// case except "none" and "valid" must also clear the mark.
TEST(RenameMark, Table) {
  const base::WallTime now = std::chrono::system_clock::from_time_t(1000);
  const struct {
    const char* name;
    std::optional<std::string> mark;
    std::string keep;
    bool clear;
  } cases[] = {
      {"none", std::nullopt, "old", false},
      {"valid", R"({"name":"new","until":1100})", "new", false},
      {"expired", R"({"name":"new","until":999})", "old", true},
      {"equal to the platform's", R"({"name":"old","until":1100})", "old", true},
      {"undecodable", "\"x\"", "old", true},
      {"wrong member kind", R"({"name":5,"until":1100})", "old", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // "old" is the name the platform reports after a stale read. The mark's name is used only
    // while the mark is valid and differs from it.
    const auto r = nameAfterStaleRead("old", c.mark, now);
    EXPECT_EQ(r.name, c.keep);
    EXPECT_EQ(r.clearMark, c.clear);
  }
  fw::PrivateState priv;
  // Marking at second 1000 stores until = 1150, a window of 150 seconds.
  ASSERT_FALSE(markRenamed(priv, "new", now).HasError());
  fw::Diagnostics d;
  EXPECT_EQ(priv.GetKey("renamed", d), std::optional<std::string>(R"({"name":"new","until":1150})"));
}

// A delete runs as an apply whose planned state is null. The private state given here becomes the
// plan's private state, which Delete receives as the stored one carrying `described_ips`.
class ServerDeleteTest : public ServerResourceTest {
 protected:
  fw::ApplyOutput destroy(const Value& state, const std::string& priv = "", base::Context ctx = base::Context()) {
    fw::PlanOutput planned;
    planned.planned_state = Value::Null(h.resourceType(kType));
    planned.planned_private = priv;
    return h.apply(kType, state, planned, Value(), ctx);
  }
  Value state(Value publicIPv4) {
    return h.resourceObject(kType, {{"id", Value::Int(42)}, {"public_ipv4", publicIPv4}});
  }
  void SetUp() override {
    ServerResourceTest::SetUp();
    // After a failed delete the server reads as gone unless a test routes it back. The address
    // list is empty, so released addresses check out as gone.
    routes.On("GET /servers/42", Reply::Problem(404, "server_not_found"));
    routes.On("GET /ips", Reply::Status(200, data("[]")));
  }
  // Returns the query of the latest delete, from the '?' on, or "" when no delete was sent.
  std::string lastDeleteQuery() {
    const auto d = sent("DELETE", "/servers/42");
    return d.empty() ? "" : d.back().url.substr(d.back().url.find('?'));
  }
};

// new = true asks the delete to release the addresses, and this answer lists address 7 as
// released.
TEST_F(ServerDeleteTest, ReleaseFollowsNewAndTheWarningsNameWhatStays) {
  routes.On(
      "DELETE /servers/42",
      Reply::Status(
          200,
          data(
              R"({"server_id":42,"release_ips":true,"billable_ips":[],"released_ips":[{"id":7,"address":"203.0.113.7"}]})")));
  auto out = destroy(state(newIP()));
  EXPECT_TRUE(out.diagnostics.empty()) << out.diagnostics.items()[0].summary;
  EXPECT_EQ(lastDeleteQuery(), "?release_ips=true");

  // Not released after all: the address is still listed.
  routes.On("GET /ips", Reply::Status(200, data(R"([{"id":7,"address":"203.0.113.7"}])")));
  out = destroy(state(newIP()));
  EXPECT_NE(
      detailOf(out.diagnostics, "Public addresses were not released and keep being billed").find("203.0.113.7 (ID 7)"),
      std::string::npos);

  // An address by id, one described by a kalvora_ip, one left behind.
  routes.On(
      "DELETE /servers/42",
      Reply::Status(
          200,
          data(
              R"({"server_id":42,"release_ips":false,"billable_ips":[{"id":9,"address":"a9"},{"id":8,"address":"a8"},{"id":6,"address":"a6"}]})")));
  // Address 9 is named in the configuration and 8 is recorded as described by a kalvora_ip
  // resource. Of the three billable addresses, only 6 is reported.
  fw::Diagnostics d;
  fw::PrivateState priv;
  priv.SetKey("described_ips", "[8]", d);
  out = destroy(state(ipv4(Value::Int(9), Value::Null(fw::Type::Bool()))), priv.Encode(d));
  // An address given by id keeps the addresses with the project, so the query is
  // release_ips=false.
  EXPECT_EQ(lastDeleteQuery(), "?release_ips=false");
  EXPECT_EQ(detailOf(out.diagnostics, "Public addresses stayed with the project and keep being billed"),
            "These addresses were detached from the server and stay with the project, billed every hour, until you "
            "release them:\n  a6 (ID 6)\n\nRelease them with DELETE /v1/ips/{id} or in the client area, or give them "
            "to another server (public_ipv4 = { id = ... } or { reuse = true }).");
  EXPECT_FALSE(out.diagnostics.HasError());
  EXPECT_TRUE(out.new_state.IsNull());
}

// The answer has no release_ips, so another deletion was already running. The report states what
// this delete asked for and that the other one's choice is unknown, and it is only a warning.
TEST_F(ServerDeleteTest, AJoinedDeletionWithoutAChoiceIsReported) {
  routes.On("DELETE /servers/42", Reply::Status(200, data(R"({"server_id":42,"billable_ips":[]})")));
  const auto out = destroy(state(Value::Null(publicIPv4AttrTypes())));
  const std::string d =
      detailOf(out.diagnostics, "The server was already being deleted, and that deletion decides about its addresses");
  // public_ipv4 is null, so this delete asked to keep the addresses.
  EXPECT_NE(d.find("asked to keep the server's public addresses with the project.\n\n"), std::string::npos);
  EXPECT_NE(d.find("Its choice could not be determined."), std::string::npos);
  EXPECT_FALSE(out.diagnostics.HasError());
}

// After a 500 the provider reads the server. SetUp's server_not_found makes that a deletion with
// no diagnostics. A server that is still there turns the 500 into an error whose detail carries
// the platform's code.
TEST_F(ServerDeleteTest, AServerErrorCountsAsDeletedOnlyWhenTheServerIsGone) {
  routes.On("DELETE /servers/42", Reply::Problem(500, "internal_error"));
  auto out = destroy(state(Value::Null(publicIPv4AttrTypes())));
  EXPECT_TRUE(out.diagnostics.empty());
  EXPECT_TRUE(out.new_state.IsNull());

  routes.On("GET /servers/42", Reply::Status(200, data(serverJSON(42, "web-1"))));
  out = destroy(state(Value::Null(publicIPv4AttrTypes())));
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not delete the server"});
  EXPECT_NE(detailOf(out.diagnostics, "Could not delete the server").find("internal_error"), std::string::npos);
  EXPECT_FALSE(out.new_state.IsNull());
}

// A delete answered with the server's own not-found is done; the project's
// not_found is not, and fails the delete with the platform's text.
TEST_F(ServerDeleteTest, OnlyTheServersOwnNotFoundCountsAsDeleted) {
  const struct {
    const char* code;
    std::vector<std::string> errors;
  } cases[] = {
      {"server_not_found", {}},
      {"not_found", {"Could not delete the server"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.code);
    routes.On("DELETE /servers/42", Reply::Problem(404, c.code));
    const auto out = destroy(state(Value::Null(publicIPv4AttrTypes())));
    EXPECT_EQ(errorSummaries(out.diagnostics), c.errors);
    EXPECT_EQ(out.new_state.IsNull(), c.errors.empty());
  }
}

// Twelve busy answers with Retry-After 3, then success, so the thirteenth send deletes the server.
TEST_F(ServerDeleteTest, ABusyServerIsAskedAgainUntilItAccepts) {
  std::atomic<int> sends{0};
  routes.On("DELETE /servers/42", [&](const klapi::HttpRequest&) {
    if (++sends <= 12) return Reply::Problem(409, "server_busy").Header("Retry-After", "3");
    return Reply::Status(200, data(R"({"server_id":42,"release_ips":false,"billable_ips":[]})"));
  });
  base::testing::ScopedLogCapture logs;
  const auto out = destroy(state(Value::Null(publicIPv4AttrTypes())));
  EXPECT_TRUE(out.diagnostics.empty());
  EXPECT_EQ(sends.load(), 13);
  EXPECT_GE(logs->Count("the server is busy (for example, still being created), waiting to delete it"), 1u);

  // Busy until the run is stopped: the busy error, rewritten as an interrupt.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  sends = 0;
  routes.On("DELETE /servers/42", [&](const klapi::HttpRequest&) {
    if (++sends == 30) cancel();
    return Reply::Problem(409, "server_busy").Header("Retry-After", "3");
  });
  const auto stopped = destroy(state(Value::Null(publicIPv4AttrTypes())), "", ctx);
  EXPECT_EQ(errorSummaries(stopped.diagnostics),
            std::vector<std::string>{"Terraform was interrupted before the platform finished"});
  EXPECT_NE(stopped.diagnostics.items()[0].detail.find("The server stayed busy for the whole delete timeout"),
            std::string::npos);
}

// A resource that was never configured has no client, so Create, Delete and ImportState each
// report an error.
TEST_F(ServerResourceTest, OperationsWithoutAClientReportAnError) {
  serverResource r;
  fw::CreateResponse resp;
  r.Create(base::Context(), fw::CreateRequest{}, resp);
  EXPECT_EQ(errorSummaries(resp.diagnostics), std::vector<std::string>{"The provider is not configured"});
  fw::DeleteResponse del;
  r.Delete(base::Context(), fw::DeleteRequest{}, del);
  EXPECT_TRUE(del.diagnostics.HasError());
  fw::ImportStateResponse imp;
  r.ImportState(base::Context(), fw::ImportStateRequest{"5"}, imp);
  EXPECT_TRUE(imp.diagnostics.HasError());
}

}  // namespace
}  // namespace provider
