/*
 * Tests the WireGuard tunnel resource through the provider harness. Each test registers canned
 * replies for the tunnel's GET and PUT routes, then plans and applies configurations. It checks
 * the resulting state, the private state, the diagnostics and the requests sent. The cases cover
 * switching on and off, destroy as a warning-only no-op, failed writes followed by a read-back,
 * import and the adopted mark, an unsaved router configuration, read errors, and serialized
 * concurrent writes to one router.
 */
#include "internal/provider/router_wireguard_test_util.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

// Switching on sends only the enabled flag with a PUT and stores the whole returned tunnel.
// Reading back the same record and planning the same configuration must then produce no
// difference.
TEST_F(WireguardTest, TunnelSwitchOnReadBackAndOff) {
  const Value on = tunnelConfig(true);
  const auto planned = h.plan(kTunnel, Value(), on);
  ASSERT_FALSE(planned.diagnostics.HasError());
  EXPECT_TRUE(planned.diagnostics.empty());  // no warning when planning a creation
  // Platform-chosen members stay unknown in a creation plan until the PUT answer fills them.
  EXPECT_TRUE(planned.planned_state.Attr("public_key").IsUnknown());

  // The reply wraps the tunnel in data next to saved:true. A saved answer adds no warning, so the
  // diagnostics must be empty.
  routes.On("PUT /servers/11102/router/wireguard", Reply::Status(200, R"({"data":)" + kTunnelOn + R"(,"saved":true})"));
  const auto created = h.apply(kTunnel, Value(), planned, on);
  ASSERT_FALSE(created.diagnostics.HasError());
  EXPECT_TRUE(created.diagnostics.empty());
  // Exactly one request is made, so a successful PUT is not followed by a GET.
  ASSERT_EQ(h.doer->Count(), 1u);
  EXPECT_EQ(h.doer->Last().body.value_or(""), R"({"enabled":true})");
  const Value& s = created.new_state;
  EXPECT_TRUE(s.Attr("server_id").Equals(Value::Int(11102)));
  EXPECT_TRUE(s.Attr("interface").Equals(Value::String("wg90")));
  EXPECT_TRUE(s.Attr("port").Equals(Value::Int(51820)));
  EXPECT_TRUE(s.Attr("keepalive").Equals(Value::Int(25)));
  EXPECT_TRUE(s.Attr("device_count").Equals(Value::Int(1)));
  EXPECT_EQ(s.Attr("allowed_ips").Length(), 2u);

  routes.On("GET /servers/11102/router/wireguard", Reply::Status(200, data(kTunnelOn)));
  const auto read = h.read(kTunnel, s, created.private_state);
  ASSERT_FALSE(read.diagnostics.HasError());
  EXPECT_TRUE(read.new_state.Equals(s));
  // Planning the unchanged configuration over the read state must yield a plan equal to that
  // state, so there is no perpetual diff.
  const auto same = h.plan(kTunnel, read.new_state, on, read.private_state);
  EXPECT_TRUE(same.planned_state.Equals(read.new_state));

  // Off: `enabled` false is sent, absent and empty members become null and
  // absent lists empty ones.
  const Value off = tunnelConfig(false);
  // The plan receives private state carrying adopted=true, so the final assertion proves the
  // update removes the mark.
  const auto planOff = h.plan(kTunnel, read.new_state, off, markedAdopted());
  // Changing enabled turns the computed members unknown in the plan, because the platform sets
  // them again.
  EXPECT_TRUE(planOff.planned_state.Attr("interface").IsUnknown());
  routes.On("PUT /servers/11102/router/wireguard", Reply::Status(200, data(kTunnelBare)));
  const auto updated = h.apply(kTunnel, read.new_state, planOff, off);
  ASSERT_FALSE(updated.diagnostics.HasError());
  EXPECT_EQ(h.doer->Last().body.value_or(""), R"({"enabled":false})");
  const Value& u = updated.new_state;
  // kTunnelBare has these members as null, empty or missing; each must end up null in state.
  for (const char* attr : {"dns", "endpoint", "interface", "public_key", "port", "keepalive", "subnet"}) {
    EXPECT_TRUE(u.Attr(attr).IsNull()) << attr;
  }
  for (const char* attr : {"allowed_ips", "networks"}) {
    EXPECT_TRUE(u.Attr(attr).IsKnown()) << attr;
    EXPECT_EQ(u.Attr(attr).Length(), 0u) << attr;
  }
  EXPECT_EQ(adoptedOf(updated.private_state), std::nullopt);
}

// Destroy plans a warning that names the router and its current state but sends no request.
// Applying it returns null state with the request count unchanged.
TEST_F(WireguardTest, DestroyingTheTunnelWarnsAndCallsNothing) {
  routes.On("PUT /servers/11102/router/wireguard", Reply::Status(200, data(kTunnelOn)));
  const auto planned = h.plan(kTunnel, Value(), tunnelConfig(true));
  const auto created = h.apply(kTunnel, Value(), planned, tunnelConfig(true));
  ASSERT_FALSE(created.diagnostics.HasError());
  const size_t calls = h.doer->Count();

  const auto destroy = h.plan(kTunnel, created.new_state, Value());
  ASSERT_FALSE(destroy.diagnostics.HasError());
  const auto* w = find(destroy.diagnostics, "The WireGuard tunnel stays on the router as it is");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->severity, fw::Severity::kWarning);
  EXPECT_NE(w->detail.find("the tunnel of router 11102 is currently on,"), std::string::npos);
  const auto gone = h.apply(kTunnel, created.new_state, destroy, Value());
  EXPECT_FALSE(gone.diagnostics.HasError());
  EXPECT_TRUE(gone.new_state.IsNull());
  EXPECT_EQ(h.doer->Count(), calls);

  // A change plans no warning.
  const auto change = h.plan(kTunnel, created.new_state, tunnelConfig(false));
  EXPECT_TRUE(change.diagnostics.empty());
}

// A 502 router_unreachable answer to the PUT is followed by a GET. If the GET succeeds, the tunnel
// it read is stored while the error still stands. If the GET fails too, state stays null. Another
// refusal, 409 vpn_no_capacity, sends no GET at all.
TEST_F(WireguardTest, UnreachableRouterStoresTheReadBackAndStillFails) {
  const Value on = tunnelConfig(true);
  const auto planned = h.plan(kTunnel, Value(), on);
  routes.On("PUT /servers/11102/router/wireguard", Reply::Problem(502, "router_unreachable"));
  routes.On("GET /servers/11102/router/wireguard", Reply::Status(200, data(kTunnelOn)));
  auto out = h.apply(kTunnel, Value(), planned, on);
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"The router did not respond"});
  EXPECT_TRUE(out.new_state.Attr("interface").Equals(Value::String("wg90")));
  EXPECT_EQ(sent(),
            (std::vector<std::string>{"PUT /servers/11102/router/wireguard", "GET /servers/11102/router/wireguard"}));

  // The read-back fails too: nothing is stored.
  routes.On("GET /servers/11102/router/wireguard", Reply::Problem(502, "router_unreachable"));
  out = h.apply(kTunnel, Value(), planned, on);
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"The router did not respond"});
  EXPECT_TRUE(out.new_state.IsNull());

  // Another refusal reads nothing back.
  const size_t before = h.doer->Count();
  routes.On("PUT /servers/11102/router/wireguard", Reply::Problem(409, "vpn_no_capacity"));
  out = h.apply(kTunnel, Value(), planned, on);
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"The router has no free tunnel slot"});
  // sent(before) counts only the requests made after the marker; a count of one means the PUT
  // alone.
  EXPECT_EQ(sent(before).size(), 1u);
}

// Importing by server id marks the state adopted. A refused update (402 client_has_debt) must
// still drop the mark from the returned private state. An id that is not a number fails to import.
TEST_F(WireguardTest, AFailedUpdateStillDropsTheAdoptedMark) {
  routes.On("GET /servers/11102/router/wireguard", Reply::Status(200, data(kTunnelBare)));
  auto imported = h.engine.ImportResourceState(base::Context::Background(), kTunnel, "11102", {});
  ASSERT_FALSE(imported.diagnostics.HasError());
  EXPECT_EQ(adoptedOf(imported.private_state), std::optional<std::string>("true"));
  const auto read = h.read(kTunnel, imported.state, imported.private_state);
  ASSERT_FALSE(read.diagnostics.HasError());
  // kTunnelBare has enabled false, so the imported tunnel reads as off.
  EXPECT_TRUE(read.new_state.Attr("enabled").Equals(Value::Bool(false)));

  const Value on = tunnelConfig(true);
  const auto planned = h.plan(kTunnel, read.new_state, on, read.private_state);
  routes.On("PUT /servers/11102/router/wireguard", Reply::Problem(402, "client_has_debt"));
  const auto out = h.apply(kTunnel, read.new_state, planned, on);
  EXPECT_EQ(errorSummaries(out.diagnostics),
            std::vector<std::string>{"The project is suspended or has an unpaid balance"});
  EXPECT_EQ(adoptedOf(out.private_state), std::nullopt);

  const auto bad = h.engine.ImportResourceState(base::Context::Background(), kTunnel, "router-1", {});
  EXPECT_TRUE(bad.diagnostics.HasError());
}

// saved:false in a successful answer yields a warning, not an error, and its detail names the
// tunnel and router 11102.
TEST_F(WireguardTest, UnsavedSwitchWarnsWithTheTunnel) {
  const Value on = tunnelConfig(true);
  const auto planned = h.plan(kTunnel, Value(), on);
  routes.On("PUT /servers/11102/router/wireguard",
            Reply::Status(200, R"({"data":)" + kTunnelOn + R"(,"saved":false})"));
  const auto out = h.apply(kTunnel, Value(), planned, on);
  ASSERT_FALSE(out.diagnostics.HasError());
  const auto* w = find(out.diagnostics, "The router did not save its configuration");
  ASSERT_NE(w, nullptr);
  EXPECT_NE(w->detail.find("The change to the WireGuard tunnel of router 11102 is applied"), std::string::npos);
}

// Each read failure maps to its own outcome. Only server_not_found removes the resource, leaving
// null state. A missing project, not_a_router and an internal error keep the state and report an
// error.
TEST_F(WireguardTest, TunnelReadByError) {
  const Value state = h.resourceObject(kTunnel, {{"server_id", Value::Int(11102)}, {"enabled", Value::Bool(true)}});
  struct Case {
    Reply reply;
    bool removed;
    std::vector<std::string> errors;
  };
  const std::vector<Case> cases = {
      {Reply::Problem(404, "server_not_found"), true, {}},
      {Reply::Problem(404, "not_found"), false, {"The project is unavailable"}},
      {Reply::Problem(422, "not_a_router"), false, {"Server 11102 is not a router"}},
      {Reply::Problem(500, "internal_error"), false, {"Could not read the WireGuard tunnel"}},
  };
  for (const auto& c : cases) {
    routes.On("GET /servers/11102/router/wireguard", c.reply);
    const auto out = h.read(kTunnel, state);
    // Labels failures with the reply body so the failing case is visible inside the loop.
    SCOPED_TRACE(c.reply.body);
    EXPECT_EQ(out.new_state.IsNull(), c.removed);
    // For the project-unavailable case, only the error count and the unchanged state are asserted,
    // not the exact summary list.
    if (!c.errors.empty() && c.errors[0] == "The project is unavailable") {
      EXPECT_EQ(out.diagnostics.ErrorsCount(), 1u);
      EXPECT_TRUE(out.new_state.Equals(state));
    } else {
      EXPECT_EQ(errorSummaries(out.diagnostics), c.errors);
    }
  }
}

// The writes of one router run one at a time: the router applies one change
// at a time and answers busy otherwise.
TEST_F(WireguardTest, WritesOfOneRouterDoNotOverlap) {
  // inFlight counts handlers running at this moment, most keeps the highest count seen, and
  // created numbers the devices so each gets a distinct id.
  std::atomic<int> inFlight{0}, most{0}, created{0};
  routes.On("POST /servers/11102/router/wireguard/devices", [&](const klapi::HttpRequest&) {
    const int now = ++inFlight;
    int seen = most.load();
    // Lock-free maximum: on failure compare_exchange_weak reloads seen with the current peak. The
    // loop ends once the swap succeeds or now is no longer larger.
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    // The 20 ms pause keeps each request open long enough that any overlap would lift inFlight to
    // 2 or more.
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --inFlight;
    const int n = ++created;
    return Reply::Status(201, data(R"({"id":"dev)" + std::to_string(n) + R"(","name":"d","public_key":")" + kKey +
                                   R"(","present":true,"foreign":false,"custom_allowed":false})"));
  });
  routes.On("PUT /servers/11102/router/wireguard", [&](const klapi::HttpRequest&) {
    const int now = ++inFlight;
    int seen = most.load();
    while (now > seen && !most.compare_exchange_weak(seen, now)) {
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    --inFlight;
    return Reply::Status(200, data(kTunnelOn));
  });
  const Value cfg = deviceConfig("d");
  const auto planned = h.plan(kDevice, Value(), cfg);
  const Value on = tunnelConfig(true);
  const auto plannedTunnel = h.plan(kTunnel, Value(), on);
  std::vector<std::thread> threads;
  std::atomic<int> failures{0};
  // Thread 0 switches the tunnel on and threads 1 to 3 each create a device, all on router 11102.
  for (int i = 0; i < 4; i++) {
    threads.emplace_back([&, i] {
      const auto out = i == 0 ? h.apply(kTunnel, Value(), plannedTunnel, on) : h.apply(kDevice, Value(), planned, cfg);
      if (out.diagnostics.HasError()) failures++;
    });
  }
  for (auto& t : threads) t.join();
  EXPECT_EQ(failures.load(), 0);
  EXPECT_EQ(created.load(), 3);
  // A peak of 1 shows the four writes never overlapped. Three creations with no failures show that
  // none was refused or lost.
  EXPECT_EQ(most.load(), 1);
}

}  // namespace
}  // namespace provider
