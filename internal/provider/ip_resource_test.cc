/*
 * Drives the address resource through a provider harness whose HTTP doer answers from routed
 * replies. The tests cover creation with and without a pool, allocation failures and the orphan
 * report, read retries, destroy-plan warnings, release outcomes and the request-free update after
 * import. Each step changes a route by calling On again with the same method and path. Counts of
 * recorded requests and the harness clock's recorded sleeps check how many calls and pauses the
 * code made.
 */
#include "internal/provider/ip_resource.h"

#include <gtest/gtest.h>

#include "internal/provider/provider_testing.h"
#include "internal/provider/server_test_util.h"
#include "tfplugin/framework/privatestate.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

const std::string kType = "kalvora_ip";

// Builds one address record. A positive server adds server_id and makes the address primary;
// otherwise primary is false and server_id is absent, which applyIP reads as a free address.
std::string ipJSON(int64_t id, const std::string& address, int64_t server = 0) {
  std::string s = "{\"address\":\"" + address + "\",\"gateway\":\"203.0.113.1\",\"id\":" + std::to_string(id) +
                  ",\"netmask\":\"255.255.255.0\",\"prefix\":\"/24\",\"primary\":" + (server > 0 ? "true" : "false");
  if (server > 0) s += ",\"server_id\":" + std::to_string(server);
  return s + "}";
}

// A JSON array of the given elements.
std::string jsonList(std::initializer_list<std::string> items) {
  // A comma goes before every element but the first, detected by the output holding only the
  // opening bracket.
  std::string out(1, '[');
  for (const auto& item : items) {
    if (out.size() > 1) out += ',';
    out += item;
  }
  out += ']';
  return out;
}

// Decodes the raw private state bytes returned by the harness and reads one key, used here for the
// adoption mark.
std::optional<std::string> privateKey(const std::string& bytes, const std::string& key) {
  fw::Diagnostics d;
  return fw::PrivateState::Decode(bytes, d).GetKey(key, d);
}

class IPResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // configure must succeed before the routes are installed on the harness's doer, so that each
    // test talks to the routed doer.
    ASSERT_FALSE(h.configure().HasError());
    routes.Install(*h.doer);
  }

  // Configuration with only server_type_id; null by default, so no pool is requested.
  Value config(Value pool = Value::Null(fw::Type::Number())) {
    return h.resourceObject(kType, {{"server_type_id", std::move(pool)}});
  }
  // Full expected state. A positive server sets server_id and makes primary true, matching ipJSON.
  Value state(int64_t id, const std::string& address, int64_t server = 0,
              Value pool = Value::Null(fw::Type::Number())) {
    return h.resourceObject(kType, {{"id", Value::Int(id)},
                                    {"server_type_id", std::move(pool)},
                                    {"address", Value::String(address)},
                                    {"netmask", Value::String("255.255.255.0")},
                                    {"prefix", Value::String("/24")},
                                    {"gateway", Value::String("203.0.113.1")},
                                    {"server_id", server > 0 ? Value::Int(server) : Value::Null(fw::Type::Number())},
                                    {"primary", Value::Bool(server > 0)}});
  }
  size_t count(const std::string& method) {
    size_t n = 0;
    // Counts recorded requests of one HTTP method over the whole test so far; callers compare
    // counts before and after a step.
    for (const auto& r : h.doer->Requests()) n += r.method == method;
    return n;
  }

  ProviderHarness h;
  Routes routes;
};

TEST_F(IPResourceTest, CreateSendsThePoolOnlyWhenSet) {
  // The empty listing answers the before-listing taken by create.
  routes.On("GET /ips", Reply::Status(200, data("[]")));
  routes.On("POST /ips", Reply::Status(201, data(ipJSON(7, "203.0.113.7"))));
  auto planned = h.plan(kType, Value(), config());
  auto applied = h.apply(kType, Value(), planned, config());
  ASSERT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].detail;
  EXPECT_TRUE(applied.new_state.Equals(state(7, "203.0.113.7")));
  // With no pool the allocation body is an empty object.
  EXPECT_EQ(h.doer->Last().body.value_or(""), "{}");

  planned = h.plan(kType, Value(), config(Value::Int(3)));
  applied = h.apply(kType, Value(), planned, config(Value::Int(3)));
  ASSERT_FALSE(applied.diagnostics.HasError());
  // Pool 3 is sent and kept in state, since the platform never echoes it back.
  EXPECT_EQ(h.doer->Last().body.value_or(""), "{\"server_type_id\":3}");
  EXPECT_TRUE(applied.new_state.Attr("server_type_id").Equals(Value::Int(3)));
}

TEST_F(IPResourceTest, RefusalsThatTookNothingRunNoSearch) {
  routes.On("GET /ips", Reply::Status(200, data(jsonList({ipJSON(9, "203.0.113.9")}))));
  // invalid_request is not in the refusal list, so its case relies on HandlerCertainlyNotRun to
  // skip the search.
  for (const auto& [status, code] : std::vector<std::pair<int, std::string>>{{409, "no_free_ips"},
                                                                             {409, "server_busy"},
                                                                             {422, "quota_exceeded"},
                                                                             {404, "server_type_not_found"},
                                                                             {400, "invalid_request"}}) {
    SCOPED_TRACE(code);
    routes.On("POST /ips", Reply::Problem(status, code));
    const size_t before = count("GET");
    const auto planned = h.plan(kType, Value(), config());
    const auto applied = h.apply(kType, Value(), planned, config());
    EXPECT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{"Could not take a public address"});
    EXPECT_EQ(applied.diagnostics.items()[0].detail.find("MEANWHILE"), std::string::npos);
    EXPECT_EQ(count("GET") - before, 1u);  // the listing before the request only
    // Nothing was stored for a refused allocation.
    EXPECT_TRUE(applied.new_state.IsNull());
  }
}

TEST_F(IPResourceTest, ALostAnswerNamesTheFreeAddressesThatAppeared) {
  int lists = 0;
  bool failBefore = false;
  // The first GET is the before-listing; every later GET is the search listing.
  routes.On("GET /ips", [&](const klapi::HttpRequest&) {
    lists++;
    if (lists == 1) {
      if (failBefore) return Reply::Problem(400, "bad_request");
      return Reply::Status(200, data(jsonList({ipJSON(5, "203.0.113.5")})));
    }
    // 5 existed before, 6 appeared attached to a server, 7 is the orphan.
    return Reply::Status(
        200, data(jsonList({ipJSON(5, "203.0.113.5"), ipJSON(6, "203.0.113.6", 40), ipJSON(7, "203.0.113.7")})));
  });
  // A 500 leaves the outcome open, so the search runs.
  routes.On("POST /ips", Reply::Problem(500, "internal_error"));
  const auto planned = h.plan(kType, Value(), config());
  auto applied = h.apply(kType, Value(), planned, config());
  ASSERT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{"Could not take a public address"});
  const std::string& detail = applied.diagnostics.items()[0].detail;
  EXPECT_NE(detail.find("internal_error"), std::string::npos);
  EXPECT_NE(detail.find("\n\nMEANWHILE THE PROJECT GAINED ADDRESSES IT DID NOT HAVE BEFORE THE REQUEST, and they "
                        "are already being billed:\n  203.0.113.7 (ID 7)\n\nChoose one:\n  terraform import "
                        "<resource address> <ID>   - import the address (tofu import in OpenTofu);\n  or release it "
                        "in the client area or with DELETE /v1/ips/{id}."),
            std::string::npos)
      << detail;
  // Address 6 is new but attached to server 40, so it is left out.
  EXPECT_EQ(detail.find("203.0.113.6"), std::string::npos);
  // The before-listing succeeded, so there is no caveat about older addresses.
  EXPECT_EQ(detail.find("could not be taken"), std::string::npos);

  // Without the list before the request, every free address is named, with
  // the warning that it may be older.
  lists = 0;
  // Resetting the counter makes the next GET the before-listing again, which now fails.
  failBefore = true;
  applied = h.apply(kType, Value(), planned, config());
  const std::string& second = applied.diagnostics.items()[0].detail;
  // With no before-listing, both free addresses are named in listing order, followed by the
  // caveat.
  EXPECT_NE(second.find("\n  203.0.113.5 (ID 5)\n  203.0.113.7 (ID 7)\n\nThe list of addresses before the request "
                        "could not be taken, so what is listed above may have existed earlier as well - check the "
                        "client area.\n\nChoose one:"),
            std::string::npos)
      << second;
}

TEST_F(IPResourceTest, AnAddressAllocatedByThisClientIsNoOrphan) {
  // The first allocation succeeds (id 7 recorded as ours); the second loses
  // its answer and must not report 7.
  int posts = 0;
  routes.On("GET /ips", Reply::Status(200, data(jsonList({ipJSON(7, "203.0.113.7")}))));
  // The first POST succeeds and records 7 as allocated by this client; every later POST fails with
  // 500.
  routes.On("POST /ips", [&](const klapi::HttpRequest&) {
    posts++;
    return posts == 1 ? Reply::Status(201, data(ipJSON(7, "203.0.113.7"))) : Reply::Problem(500, "internal_error");
  });
  const auto planned = h.plan(kType, Value(), config());
  ASSERT_FALSE(h.apply(kType, Value(), planned, config()).diagnostics.HasError());
  // The list before the second request fails, so only the registry keeps 7 out.
  int lists = 0;
  // Replaces the GET route: the before-listing now fails, and the search listing shows 7 as free.
  routes.On("GET /ips", [&](const klapi::HttpRequest&) {
    lists++;
    return lists == 1 ? Reply::Problem(400, "bad_request")
                      : Reply::Status(200, data(jsonList({ipJSON(7, "203.0.113.7")})));
  });
  const auto applied = h.apply(kType, Value(), planned, config());
  // Address 7 looks new and free to the search, yet it is this client's own, so no orphan is
  // reported.
  EXPECT_EQ(applied.diagnostics.items()[0].detail.find("MEANWHILE"), std::string::npos);
}

TEST_F(IPResourceTest, ReadInsistsOnNotFoundBeforeDroppingTheAddress) {
  int reads = 0;
  // Two not-found answers, then success: the retries ride out a short-lived not-found.
  routes.On("GET /ips/7", [&](const klapi::HttpRequest&) {
    reads++;
    return reads < 3 ? Reply::Problem(404, "ip_not_found") : Reply::Status(200, data(ipJSON(7, "203.0.113.7", 40)));
  });
  auto out = h.read(kType, state(7, "203.0.113.7", 0, Value::Int(3)));
  ASSERT_FALSE(out.diagnostics.HasError());
  // Read fills server_id 40 and primary, and keeps pool 3 from the prior state.
  EXPECT_TRUE(out.new_state.Equals(state(7, "203.0.113.7", 40, Value::Int(3))));

  routes.On("GET /ips/7", Reply::Problem(404, "ip_not_found"));
  const size_t before = count("GET");
  const size_t pausesBefore = h.clock->Sleeps().size();
  // A lasting ip_not_found drops the address from state without an error once the retries run out.
  out = h.read(kType, state(7, "203.0.113.7"));
  EXPECT_FALSE(out.diagnostics.HasError());
  EXPECT_TRUE(out.new_state.IsNull());
  // Six reads, five seconds apart, before the address counts as gone.
  EXPECT_EQ(count("GET") - before, 6u);
  const auto sleeps = h.clock->Sleeps();
  EXPECT_EQ(std::vector<base::Duration>(sleeps.begin() + static_cast<std::ptrdiff_t>(pausesBefore), sleeps.end()),
            std::vector<base::Duration>(5, std::chrono::seconds(5)));

  // A generic not_found is not in goneCodes, so the address is not dropped and a project-level
  // error is expected instead.
  routes.On("GET /ips/7", Reply::Problem(404, "not_found"));
  out = h.read(kType, state(7, "203.0.113.7"));
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"The project is unavailable"});
  routes.On("GET /ips/7", Reply::Problem(400, "bad_request"));
  out = h.read(kType, state(7, "203.0.113.7"));
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not read the public address"});
  // On a read error the prior state is kept.
  EXPECT_FALSE(out.new_state.IsNull());
}

TEST_F(IPResourceTest, DestroyPlanWarnsOnlyForAServerThatStays) {
  // The server lookup succeeds, so the server stays and a warning is expected.
  routes.On("GET /servers/40", Reply::Status(200, data("{\"id\":40,\"name\":\"web\",\"status\":\"running\"}")));
  auto out = h.plan(kType, state(7, "203.0.113.7", 40), Value());
  ASSERT_EQ(out.diagnostics.size(), 1u);
  EXPECT_EQ(out.diagnostics.items()[0].summary, "The address is currently attached to a server");
  // rfind at position 0 checks that the detail starts with this text.
  EXPECT_EQ(out.diagnostics.items()[0].detail.rfind("Address 203.0.113.7 is held by server 40. If this same run", 0),
            0u);
  EXPECT_TRUE(out.planned_state.IsNull());

  routes.On("GET /servers/40", Reply::Problem(404, "server_not_found"));
  // server_not_found means the server is gone, so there is no warning.
  EXPECT_TRUE(h.plan(kType, state(7, "203.0.113.7", 40), Value()).diagnostics.empty());

  // The same run destroys the server: its destroy plan notes it first.
  routes.On("GET /servers/40", Reply::Status(200, data("{\"id\":40,\"name\":\"web\"}")));
  // Before the server's destroy plan, the lookup still finds the server and the warning is given.
  EXPECT_EQ(h.plan(kType, state(7, "203.0.113.7", 40), Value()).diagnostics.size(), 1u);
  // Planning the server's destroy through the same harness records that server as destroyed in
  // this run, which the address's destroy plan then sees through the shared client.
  const auto server = h.plan("kalvora_server", h.resourceObject("kalvora_server", {{"id", Value::Int(40)}}), Value());
  ASSERT_FALSE(server.diagnostics.HasError());
  EXPECT_TRUE(h.plan(kType, state(7, "203.0.113.7", 40), Value()).diagnostics.empty());
  // A free address, and a plan that is no destroy, ask nothing.
  const size_t before = h.doer->Count();
  EXPECT_TRUE(h.plan(kType, state(7, "203.0.113.7"), Value()).diagnostics.empty());
  EXPECT_TRUE(h.plan(kType, state(7, "203.0.113.7", 40), config()).diagnostics.empty());
  EXPECT_EQ(h.doer->Count(), before);
}

TEST_F(IPResourceTest, ReleaseOutcomes) {
  struct Case {
    Reply reply;
    std::string summary;
  };
  // Success and ip_not_found both end without an error; ip_in_use and other failures each give
  // their own summary.
  const std::vector<Case> cases = {
      {Reply::Status(200, data("{\"deleted\":true,\"id\":7}")), ""},
      {Reply::Problem(404, "ip_not_found"), ""},
      {Reply::Problem(409, "ip_in_use"), "The address is held by a server"},
      {Reply::Problem(400, "bad_request"), "Could not release the public address"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.summary);
    routes.On("DELETE /ips/7", c.reply);
    const Value prior = state(7, "203.0.113.7", 40);
    // Plans the destroy, then applies it with a null configuration.
    const auto applied = h.apply(kType, prior, h.plan(kType, prior, Value()), Value());
    if (c.summary.empty()) {
      EXPECT_FALSE(applied.diagnostics.HasError());
      continue;
    }
    ASSERT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{c.summary});
    if (c.summary == "The address is held by a server") {
      // The detail names the address and the server from the prior state.
      EXPECT_NE(applied.diagnostics.items()[0].detail.find(
                    "\n\nAddress 203.0.113.7, server 40.\n\nWhile the address stays with the project, it is billed."
                    "\n\n"),
                std::string::npos);
    }
  }
}

TEST_F(IPResourceTest, APoolFirstSetAfterImportIsAnUpdateWithoutARequest) {
  // Importing "7" sets id and marks adoption in private state.
  auto imported = h.engine.ImportResourceState(base::Context::Background(), kType, "7", {});
  ASSERT_FALSE(imported.diagnostics.HasError());
  routes.On("GET /ips/7", Reply::Status(200, data(ipJSON(7, "203.0.113.7"))));
  // The read gets the import's private state, so the mark survives into the plan.
  const auto read = h.read(kType, imported.state, imported.private_state);
  ASSERT_FALSE(read.diagnostics.HasError());
  EXPECT_TRUE(read.new_state.Equals(state(7, "203.0.113.7")));

  const auto planned = h.plan(kType, read.new_state, config(Value::Int(3)), read.private_state);
  ASSERT_FALSE(planned.diagnostics.HasError());
  // Setting pool 3 after the import is no replacement, because of the adoption mark.
  EXPECT_TRUE(planned.requires_replace.empty());
  const size_t before = h.doer->Count();
  const auto applied = h.apply(kType, read.new_state, planned, config(Value::Int(3)));
  ASSERT_FALSE(applied.diagnostics.HasError());
  // The update sends no request.
  EXPECT_EQ(h.doer->Count(), before);
  EXPECT_TRUE(applied.new_state.Equals(state(7, "203.0.113.7", 0, Value::Int(3))));
  // The successful update clears the mark.
  EXPECT_FALSE(privateKey(applied.private_state, "adopted").has_value());

  // Once set, another pool replaces; removing it only nulls the state.
  auto again = h.plan(kType, applied.new_state, config(Value::Int(4)), applied.private_state);
  EXPECT_FALSE(again.requires_replace.empty());
  again = h.plan(kType, applied.new_state, config(), applied.private_state);
  EXPECT_TRUE(again.requires_replace.empty());
  EXPECT_TRUE(again.planned_state.Attr("server_type_id").IsNull());
}

TEST(IPHelpers, ApplyIPLeavesThePoolAlone) {
  ipModel m;
  // An unknown pool with server id 0 becomes a null pool and a null server_id.
  m.ServerTypeID = fw::types::Int64::Unknown();
  klapi::Ip ip;
  ip.Id = 3;
  ip.ServerId = 0;
  applyIP(m, ip);
  EXPECT_TRUE(m.ServerTypeID.IsNull());
  EXPECT_TRUE(m.ServerID.IsNull());
  // A set pool survives applyIP, and a positive server id is kept.
  m.ServerTypeID = fw::types::Int64Value(2);
  ip.ServerId = 8;
  applyIP(m, ip);
  EXPECT_EQ(m.ServerTypeID.ValueInt64(), 2);
  EXPECT_EQ(m.ServerID.ValueInt64(), 8);
}

}  // namespace
}  // namespace provider
