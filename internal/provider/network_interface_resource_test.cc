/*
 * Tests drive the kalvora_network_interface resource through a provider harness whose HTTP doer
 * answers from canned routes, then check the diagnostics, the requests sent and the resulting
 * state. SetUp configures the provider and installs the routes, and each test registers replies
 * with routes.On before planning or applying. Several tests register the same request again and
 * expect the newer reply to be used. Helpers build configuration objects, provider-written states
 * and JSON bodies shaped like the platform's card record. The last two tests call the header's
 * free helpers directly, without the harness.
 */
#include "internal/provider/network_interface_resource.h"

#include <gtest/gtest.h>

#include "internal/provider/provider_testing.h"
#include "internal/provider/server_test_util.h"
#include "tfplugin/framework/data.h"
#include "tfplugin/framework/privatestate.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

// Server 7 and slot net2 in this path match the default server_id that obj and state write and the
// id that cardJSON returns, so changing one means changing the others.
const std::string kType = "kalvora_network_interface";
const std::string kCard = "/servers/7/network-interfaces/net2";

Value ids(std::vector<int64_t> v) { return fw::Int64Set(v); }
// A null set of numbers, which is what the provider writes for a card without addresses; state()
// uses it as the default for ips.
Value noIDs() { return Value::Null(fw::Type::Set(fw::Type::Number())); }
Value num(int64_t v) { return Value::Int(v); }
Value boolean(bool b) { return Value::Bool(b); }

// Each ID becomes an address object carrying the same placeholder fields. The ips key is left out
// entirely when ipIDs is empty, and extra is appended raw before the closing brace, so it must
// start with a comma. For example, cardJSON(false, {}, false, false, ",\"network_id\":3") yields a
// private card record that names network 3.
std::string cardJSON(bool pub, const std::vector<int64_t>& ipIDs, bool linkDown = false, bool firewall = false,
                     const std::string& extra = "") {
  std::string ips;
  for (int64_t id : ipIDs) {
    // A comma goes only between address objects, never before the first one.
    if (!ips.empty()) ips += ",";
    ips += "{\"id\":";
    ips += std::to_string(id);
    ips += ",\"address\":\"203.0.113.9\",\"gateway\":\"\",\"netmask\":\"\",\"prefix\":\"\",\"primary\":false}";
  }
  return std::string("{\"id\":\"net2\",\"mac\":\"52:54:00:aa:bb:cc\",\"public\":") + (pub ? "true" : "false") +
         ",\"firewall\":" + (firewall ? "true" : "false") + ",\"link_down\":" + (linkDown ? "true" : "false") +
         (ips.empty() ? "" : ",\"ips\":[" + ips + "]") + extra + "}";
}

// A terminal, succeeded task, attached to every write reply built by written().
const std::string kDoneTask = R"("task":{"id":"t1","status":"succeeded","is_terminal":true})";

// Write replies carry the record under data next to the finished task, while read replies built
// with data() carry no task.
std::string written(const std::string& json) { return "{\"data\":" + json + "," + kDoneTask + "}"; }

class NicResourceTest : public ::testing::Test {
 protected:
  // Configuration must succeed before the routes are installed on the harness's doer. An ASSERT
  // failure in SetUp ends the test before its body runs.
  void SetUp() override {
    ASSERT_FALSE(h.configure().HasError());
    routes.Install(*h.doer);
  }

  // server_id defaults to 7 only when the case leaves it out, so a test can set 8 to force a move
  // to another server.
  Value obj(std::map<std::string, Value> attrs) {
    if (!attrs.count("server_id")) attrs["server_id"] = num(7);
    return h.resourceObject(kType, std::move(attrs));
  }
  // A state as the provider writes it.
  Value state(std::map<std::string, Value> attrs) {
    // The base is a private card without a network_id. The caller's attrs replace base entries key
    // by key, for example adding network_id 3, or public true together with ips.
    std::map<std::string, Value> base = {{"id", Value::String("net2")},
                                         {"server_id", num(7)},
                                         {"public", boolean(false)},
                                         {"firewall", boolean(false)},
                                         {"link_down", boolean(false)},
                                         {"mac", Value::String("52:54:00:aa:bb:cc")},
                                         {"ips", noIDs()}};
    for (auto& [k, v] : attrs) base[k] = v;
    return h.resourceObject(kType, base);
  }

  // The path match is a substring test on "/v1" + path, so "/ips" also catches "/ips/12". Requests
  // pile up over the whole test, which is why later checks use .back() or compare counts.
  std::vector<klapi::HttpRequest> sent(const std::string& method, const std::string& path = "") {
    std::vector<klapi::HttpRequest> out;
    for (auto& r : h.doer->Requests()) {
      if (r.method == method && (path.empty() || r.url.find("/v1" + path) != std::string::npos)) out.push_back(r);
    }
    return out;
  }

  ProviderHarness h;
  Routes routes;
};

// An empty summaries list means the configuration is valid. Unknown values postpone the checks: an
// unknown public, or an unknown network_id combined with public true, raises no error. Nine
// addresses are refused where two pass, and ID 0 is refused for both addresses and networks.
TEST_F(NicResourceTest, ConfigurationNamesExactlyOnePlace) {
  struct Case {
    std::map<std::string, Value> attrs;
    std::vector<std::string> summaries;
  };
  const Value unknownBool = Value::Unknown(fw::Type::Bool());
  const std::vector<Case> cases = {
      {{}, {"Where to attach the card is not set"}},
      {{{"public", boolean(false)}}, {"Where to attach the card is not set"}},
      {{{"public", unknownBool}}, {}},
      {{{"network_id", num(3)}}, {}},
      {{{"public", boolean(true)}}, {}},
      {{{"network_id", num(3)}, {"public", boolean(true)}}, {"A card cannot be both private and public"}},
      {{{"network_id", Value::Unknown(fw::Type::Number())}, {"public", boolean(true)}}, {}},
      {{{"network_id", num(3)}, {"ips", ids({12})}}, {"Public addresses are not possible on a private card"}},
      {{{"public", boolean(true)}, {"ips", ids({12, 13})}}, {}},
      {{{"public", boolean(true)}, {"ips", ids({1, 2, 3, 4, 5, 6, 7, 8, 9})}}, {"Invalid Attribute Value"}},
      {{{"public", boolean(true)}, {"ips", ids({0})}}, {"Invalid Attribute Value"}},
      {{{"network_id", num(0)}}, {"Invalid Attribute Value"}},
  };
  for (const auto& c : cases) {
    const auto d = h.engine.ValidateResourceConfig(base::Context::Background(), kType, obj(c.attrs), {});
    // Printing the object's text shows which table row failed.
    EXPECT_EQ(errorSummaries(d), c.summaries) << obj(c.attrs).Text();
  }
  // A separate check confirms that the private-card address error is attached to the ips attribute
  // path.
  const auto d = h.engine.ValidateResourceConfig(base::Context::Background(), kType,
                                                 obj({{"network_id", num(3)}, {"ips", ids({12})}}), {});
  ASSERT_TRUE(d.HasError());
  EXPECT_EQ(d.items()[0].path->String(), "ips");
}

TEST_F(NicResourceTest, PlanWarnsAboutRestartsAndBilledAddresses) {
  // A new card.
  auto p = h.plan(kType, Value(), obj({{"network_id", num(3)}}));
  ASSERT_FALSE(p.diagnostics.HasError());
  auto* w = find(p.diagnostics, "Adding the card will restart the server");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->detail,
            "A running server is restarted once to attach a card: server 7 will be stopped and started "
            "back up.");

  // Addresses 15 and 12 taken off.
  const Value pub = state({{"public", boolean(true)}, {"ips", ids({15, 12, 20})}});
  p = h.plan(kType, pub, obj({{"public", boolean(true)}, {"ips", ids({20})}}));
  ASSERT_FALSE(p.diagnostics.HasError());
  w = find(p.diagnostics, "The addresses taken off will keep being billed");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->detail.rfind("Addresses [12 15] leave card net2, but not the project:", 0), 0u);
  EXPECT_NE(find(p.diagnostics, "Changing the card will restart the server"), nullptr);

  // Filtering and the link state alone restart nothing.
  p = h.plan(kType, pub,
             obj({{"public", boolean(true)},
                  {"ips", ids({12, 15, 20})},
                  {"firewall", boolean(true)},
                  {"link_down", boolean(true)}}));
  EXPECT_TRUE(p.diagnostics.empty());

  // Destroy.
  p = h.plan(kType, pub, Value());
  ASSERT_EQ(p.diagnostics.size(), 2u);
  EXPECT_EQ(p.diagnostics.items()[0].summary, "The card's addresses will keep being billed");
  EXPECT_EQ(p.diagnostics.items()[0].detail.rfind("Removing card net2 frees addresses [12 15 20] FROM THE CARD", 0),
            0u);
  EXPECT_EQ(p.diagnostics.items()[1].summary, "Removing the card may restart the server");
  EXPECT_TRUE(h.plan(kType, state({{"network_id", num(3)}}), Value()).diagnostics.empty());

  // Another server: a replacement.
  p = h.plan(kType, state({{"network_id", num(3)}}), obj({{"server_id", num(8)}, {"network_id", num(3)}}));
  w = find(p.diagnostics, "Adding the card will restart the server");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->detail.rfind("The card is recreated on another server.", 0), 0u);
  EXPECT_NE(w->detail.find("server 8 will be stopped"), std::string::npos);
}

// A private card turned public must name its address. Both an absent ips and an explicit empty set
// are errors on ips, an unknown set passes, and a set containing 12 passes but warns about a
// restart.
TEST_F(NicResourceTest, TurningACardPublicNeedsItsAddress) {
  const Value priv = state({{"network_id", num(3)}});
  auto p = h.plan(kType, priv, obj({{"public", boolean(true)}}));
  ASSERT_EQ(errorSummaries(p.diagnostics),
            std::vector<std::string>{"A card turned public needs the address it will carry"});
  EXPECT_EQ(p.diagnostics.items()[0].path->String(), "ips");
  EXPECT_EQ(p.diagnostics.items()[0].detail.rfind("Card net2 is moving to the public network with no address", 0), 0u);

  p = h.plan(kType, priv, obj({{"public", boolean(true)}, {"ips", ids({})}}));
  EXPECT_TRUE(p.diagnostics.HasError());
  // An address created in the same run is not known yet: no error.
  p = h.plan(kType, priv, obj({{"public", boolean(true)}, {"ips", Value::Unknown(fw::Type::Set(fw::Type::Number()))}}));
  EXPECT_FALSE(p.diagnostics.HasError());
  p = h.plan(kType, priv, obj({{"public", boolean(true)}, {"ips", ids({12})}}));
  EXPECT_FALSE(p.diagnostics.HasError());
  EXPECT_NE(find(p.diagnostics, "Changing the card will restart the server"), nullptr);
}

// The address listing is read first. The POST carries only public, and a PATCH then attaches the
// addresses in ascending order [12,15], even though the configuration lists 15,12.
TEST_F(NicResourceTest, APublicCardWithAddressesTakesTwoRequests) {
  routes.On("GET /ips", Reply::Status(200, data(R"([{"id":12,"address":"a"},{"id":15,"address":"b"}])")));
  routes.On("POST /servers/7/network-interfaces", Reply::Status(201, written(cardJSON(true, {}))));
  routes.On("PATCH " + kCard, Reply::Status(200, written(cardJSON(true, {12, 15}))));
  routes.On("GET " + kCard, Reply::Status(200, data(cardJSON(true, {15, 12}, false, true))));
  const Value cfg = obj({{"public", boolean(true)}, {"ips", ids({15, 12})}});
  const auto planned = h.plan(kType, Value(), cfg);
  ASSERT_FALSE(planned.diagnostics.HasError());
  const auto applied = h.apply(kType, Value(), planned, cfg);
  ASSERT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].detail;
  ASSERT_EQ(sent("POST").size(), 1u);
  EXPECT_EQ(sent("POST")[0].body.value_or(""), R"({"public":true})");
  ASSERT_EQ(sent("PATCH").size(), 1u);
  EXPECT_EQ(sent("PATCH")[0].body.value_or(""), R"({"ips":[12,15]})");
  // The state follows the final GET. firewall comes back true although the configuration never set
  // it, and network_id stays null on a public card.
  const Value st = applied.new_state;
  EXPECT_TRUE(st.Attr("id").Equals(Value::String("net2")));
  EXPECT_TRUE(st.Attr("ips").Equals(ids({12, 15})));
  EXPECT_TRUE(st.Attr("firewall").Equals(boolean(true)));
  EXPECT_TRUE(st.Attr("network_id").IsNull());
  EXPECT_TRUE(st.Attr("mac").Equals(Value::String("52:54:00:aa:bb:cc")));
}

// For a private card, firewall and network_id both go into the POST body. No PATCH is sent, and
// the address listing is never read.
TEST_F(NicResourceTest, APrivateConnectedCardTakesOneRequest) {
  // No second request and no address check.
  routes.On("POST /servers/7/network-interfaces",
            Reply::Status(201, written(cardJSON(false, {}, false, false, ",\"network_id\":3"))));
  routes.On("GET " + kCard, Reply::Status(200, data(cardJSON(false, {}, false, false, ",\"network_id\":3"))));
  const Value priv = obj({{"network_id", num(3)}, {"firewall", boolean(false)}});
  const auto out = h.apply(kType, Value(), h.plan(kType, Value(), priv), priv);
  ASSERT_FALSE(out.diagnostics.HasError());
  EXPECT_EQ(sent("POST")[0].body.value_or(""), R"({"firewall":false,"network_id":3})");
  EXPECT_TRUE(sent("PATCH").empty());
  EXPECT_TRUE(sent("GET", "/ips").empty());
  EXPECT_TRUE(out.new_state.Attr("network_id").Equals(num(3)));
}

// The listing shows 12 held by server 9, 15 free, and 30 absent. With 15, 30 and 12 requested, the
// only error reported is the taken 12. Without 12, the missing 30 is reported. In both cases
// nothing is POSTed and no state is written.
TEST_F(NicResourceTest, AddressesAreCheckedBeforeAnythingIsCreated) {
  routes.On("GET /ips", Reply::Status(200, data(R"([{"id":12,"server_id":9},{"id":15}])")));
  auto create = [&](std::vector<int64_t> want) {
    const Value cfg = obj({{"public", boolean(true)}, {"ips", ids(want)}});
    return h.apply(kType, Value(), h.plan(kType, Value(), cfg), cfg);
  };
  auto out = create({15, 30, 12});
  EXPECT_EQ(errorSummaries(out.diagnostics),
            std::vector<std::string>{"The address is already attached to another server"});
  EXPECT_EQ(out.diagnostics.items()[0].detail, "Address 12 is taken. Take it off there, or take a free one.");
  out = create({15, 30});
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"The address was not found"});
  EXPECT_EQ(out.diagnostics.items()[0].detail.rfind("The project has no address 30.", 0), 0u);
  EXPECT_TRUE(sent("POST").empty());
  EXPECT_TRUE(out.new_state.IsNull());

  // A failed listing lets the platform judge: its refusal is explained.
  routes.On("GET /ips", Reply::Problem(403, "forbidden"));
  routes.On("POST /servers/7/network-interfaces", Reply::Problem(409, "ip_in_use"));
  base::testing::ScopedLogCapture logs;
  out = create({15});
  EXPECT_EQ(errorSummaries(out.diagnostics),
            std::vector<std::string>{"The address is already attached to another server"});
  EXPECT_EQ(
      out.diagnostics.items()[0].detail.rfind("Take it off there, or take a free one.\n\nkalvora API: ip_in_use", 0),
      0u);
  EXPECT_EQ(logs->Count("could not check the addresses before creating the card"), 1u);
}

// The POST succeeds and the PATCH fails, so the card stays in state under its slot id. ips and mac
// are null rather than unknown, and link_down travels in the PATCH together with ips, not in the
// POST.
TEST_F(NicResourceTest, ACreateThatFailsLateKeepsTheCardInState) {
  routes.On("GET /ips", Reply::Status(200, data(R"([{"id":12}])")));
  routes.On("POST /servers/7/network-interfaces", Reply::Status(201, written(cardJSON(true, {}))));
  routes.On("PATCH " + kCard, Reply::Problem(409, "interface_limit_exceeded"));
  const Value cfg = obj({{"public", boolean(true)}, {"ips", ids({12})}, {"link_down", boolean(true)}});
  const auto out = h.apply(kType, Value(), h.plan(kType, Value(), cfg), cfg);
  EXPECT_EQ(errorSummaries(out.diagnostics),
            std::vector<std::string>{"The server already has the maximum number of cards"});
  EXPECT_EQ(sent("PATCH")[0].body.value_or(""), R"({"ips":[12],"link_down":true})");
  ASSERT_FALSE(out.new_state.IsNull());
  EXPECT_TRUE(out.new_state.Attr("id").Equals(Value::String("net2")));
  EXPECT_TRUE(out.new_state.Attr("ips").IsNull());
  EXPECT_TRUE(out.new_state.Attr("mac").IsNull());
  EXPECT_TRUE(out.new_state.IsWhollyKnown());

  // A creation answer without a slot writes nothing.
  routes.On("POST /servers/7/network-interfaces", Reply::Status(201, written(R"({"public":true})")));
  const auto noSlot = h.apply(kType, Value(), h.plan(kType, Value(), cfg), cfg);
  EXPECT_EQ(errorSummaries(noSlot.diagnostics),
            std::vector<std::string>{"The platform did not name the card it created"});
  EXPECT_TRUE(noSlot.new_state.IsNull());
}

// The update removes 12 and 15. The PATCH body carries only the ips that changed. Address 12 still
// reports server 7 on its first two reads and is free on the third, while a 404 for 15 counts as
// already gone, so ipReads ends at 3.
TEST_F(NicResourceTest, UpdateSendsOnlyTheChangeAndWaitsForRemovedAddresses) {
  const Value prior = state({{"public", boolean(true)}, {"ips", ids({12, 15, 20})}});
  const Value cfg = obj({{"public", boolean(true)}, {"ips", ids({20})}});
  int ipReads = 0;
  routes.On("PATCH " + kCard, Reply::Status(200, written(cardJSON(true, {20}))));
  routes.On("GET /ips/12", [&](const klapi::HttpRequest&) {
    return Reply::Status(200, data(++ipReads < 3 ? R"({"id":12,"server_id":7})" : R"({"id":12})"));
  });
  routes.On("GET /ips/15", Reply::Problem(404, "ip_not_found"));
  routes.On("GET " + kCard, Reply::Status(200, data(cardJSON(true, {20}))));
  const auto planned = h.plan(kType, prior, cfg);
  const auto out = h.apply(kType, prior, planned, cfg);
  ASSERT_FALSE(out.diagnostics.HasError()) << out.diagnostics.items()[0].detail;
  ASSERT_EQ(sent("PATCH").size(), 1u);
  EXPECT_EQ(sent("PATCH")[0].body.value_or(""), R"({"ips":[20]})");
  EXPECT_EQ(ipReads, 3);
  // The card is read back only after the addresses have left.
  const auto all = h.doer->Requests();
  // The last request recorded is the card read, so the read back happens after the wait for the
  // removed addresses.
  EXPECT_NE(all.back().url.find(kCard), std::string::npos);
  EXPECT_TRUE(out.new_state.Attr("ips").Equals(ids({20})));

  // Nothing changed: no request at all.
  const size_t before = h.doer->Count();
  const Value same = obj({{"public", boolean(true)}, {"ips", ids({12, 15, 20})}});
  const auto noop = h.apply(kType, prior, h.plan(kType, prior, same), same);
  ASSERT_FALSE(noop.diagnostics.HasError());
  EXPECT_EQ(h.doer->Count(), before);
  EXPECT_TRUE(noop.new_state.Equals(prior));

  // A move to another network.
  const Value priv = state({{"network_id", num(3)}});
  const Value moved = obj({{"network_id", num(4)}});
  routes.On("PATCH " + kCard, Reply::Problem(404, "network_not_found"));
  const auto fail = h.apply(kType, priv, h.plan(kType, priv, moved), moved);
  EXPECT_EQ(errorSummaries(fail.diagnostics), std::vector<std::string>{"The network was not found"});
  EXPECT_EQ(sent("PATCH").back().body.value_or(""), R"({"network_id":4})");
}

TEST_F(NicResourceTest, DeleteOutcomes) {
  const Value pub = state({{"public", boolean(true)}, {"ips", ids({12})}});
  auto destroy = [&](const Value& st) { return h.apply(kType, st, h.plan(kType, st, Value()), Value()); };

  // A 404 interface_not_found on delete counts as already removed, so it succeeds and clears the
  // state.
  routes.On("DELETE " + kCard, Reply::Problem(404, "interface_not_found"));
  auto out = destroy(pub);
  EXPECT_FALSE(out.diagnostics.HasError());
  EXPECT_TRUE(out.new_state.IsNull());

  // A 409 interface_not_removable gets a specific explanation, followed by the API code. Any other
  // refusal, such as 400 "weird", gets the generic summary.
  routes.On("DELETE " + kCard, Reply::Problem(409, "interface_not_removable"));
  out = destroy(pub);
  ASSERT_EQ(errorSummaries(out.diagnostics),
            std::vector<std::string>{"The card the server was created with cannot be removed"});
  EXPECT_EQ(out.diagnostics.items()[0].detail.rfind(
                "Card net2 is created together with the server and lives exactly as long. Remove it from the "
                "configuration together with the server, or move it to another network instead of removing it.\n\n"
                "kalvora API: interface_not_removable",
                0),
            0u)
      << out.diagnostics.items()[0].detail;

  routes.On("DELETE " + kCard, Reply::Problem(400, "weird"));
  out = destroy(pub);
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not remove the card"});

  // The task vanishes and the card is still there.
  routes.On(
      "DELETE " + kCard,
      Reply::Status(200, R"({"data":{"deleted":true,"billable_ips":[12]},"task":{"id":"t9","status":"running"}})"));
  routes.On("GET /tasks/t9", Reply::Problem(404, "task_not_found"));
  routes.On("GET " + kCard, Reply::Status(200, data(cardJSON(true, {12}))));
  out = destroy(pub);
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"The card was not removed"});
  EXPECT_NE(find(out.diagnostics, "The addresses of the removed card keep being billed"), nullptr);

  // ... or gone: success, after the addresses have left.
  routes.On("GET " + kCard, Reply::Problem(404, "interface_not_found"));
  routes.On("GET /ips/12", Reply::Status(200, data(R"({"id":12})")));
  out = destroy(pub);
  EXPECT_FALSE(out.diagnostics.HasError());
  const auto* w = find(out.diagnostics, "The addresses of the removed card keep being billed");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->detail,
            "Card net2 has been removed, its addresses [12] returned to the project's pool - and stay "
            "billed until they are released explicitly.");
  EXPECT_FALSE(sent("GET", "/ips/12").empty());
}

// Every reply built by answer() carries a terminal task with status failed.
TEST_F(NicResourceTest, FailedTasksAndWaits) {
  const std::string failed =
      R"("task":{"id":"t5","status":"failed","is_terminal":true,"error":{"code":"hv","message":"hypervisor"}})";
  auto answer = [&](const std::string& json) { return Reply::Status(200, "{\"data\":" + json + "," + failed + "}"); };

  // Create: the card stays in state under its slot.
  routes.On("POST /servers/7/network-interfaces", answer(cardJSON(false, {}, false, false, ",\"network_id\":3")));
  const Value priv = obj({{"network_id", num(3)}});
  auto out = h.apply(kType, Value(), h.plan(kType, Value(), priv), priv);
  ASSERT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"The platform did not finish adding the card"});
  EXPECT_NE(out.diagnostics.items()[0].detail.find("\n\nCard net2 may have been left created - check the server's "
                                                   "cards."),
            std::string::npos);
  EXPECT_TRUE(out.new_state.Attr("id").Equals(Value::String("net2")));

  // Update.
  const Value prior = state({{"public", boolean(true)}, {"ips", ids({12})}});
  const Value none = obj({{"public", boolean(true)}});
  routes.On("PATCH " + kCard, answer(cardJSON(true, {})));
  out = h.apply(kType, prior, h.plan(kType, prior, none), none);
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"The platform did not finish changing the card"});

  // The change went through, but an address cannot be read while it leaves: a warning only.
  routes.On("PATCH " + kCard, Reply::Status(200, written(cardJSON(true, {}))));
  routes.On("GET /ips/12", Reply::Problem(500, "internal_error"));
  routes.On("GET " + kCard, Reply::Status(200, data(cardJSON(true, {}))));
  out = h.apply(kType, prior, h.plan(kType, prior, none), none);
  ASSERT_FALSE(out.diagnostics.HasError());
  const auto* w = find(out.diagnostics, "The addresses are still attached to the server");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->detail.rfind("Addresses [12] have been taken off card net2, but the platform has not detached them", 0),
            0u);
  EXPECT_TRUE(out.new_state.Attr("ips").IsNull());

  // Delete.
  routes.On("DELETE " + kCard, answer(R"({"deleted":true})"));
  out = h.apply(kType, prior, h.plan(kType, prior, Value()), Value());
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Removing the card did not finish"});
  // The task vanishes and the card read fails with 500, so removal can be neither confirmed nor
  // denied, and the detail quotes the read failure.
  routes.On("DELETE " + kCard,
            Reply::Status(200, R"({"data":{"deleted":true},"task":{"id":"t9","status":"running"}})"));
  routes.On("GET /tasks/t9", Reply::Problem(404, "task_not_found"));
  routes.On("GET " + kCard, Reply::Problem(500, "internal_error"));
  out = h.apply(kType, prior, h.plan(kType, prior, Value()), Value());
  ASSERT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not confirm that the card was removed"});
  EXPECT_EQ(out.diagnostics.items()[0].detail.rfind("The task record vanished and card net2 could not be read: ", 0),
            0u);
}

// The POST never answers and the context is already cancelled, so apply reports an interruption
// rather than a platform error.
TEST_F(NicResourceTest, AStopRequestIsExplained) {
  routes.On("POST /servers/7/network-interfaces", Reply::Hang());
  const Value priv = obj({{"network_id", num(3)}});
  const auto planned = h.plan(kType, Value(), priv);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  const auto out = h.apply(kType, Value(), planned, priv, ctx);
  EXPECT_EQ(errorSummaries(out.diagnostics),
            std::vector<std::string>{"Terraform was interrupted before the platform finished"});
}

// A 404 carrying interface_not_found or server_not_found drops the card from state without error.
// A bare not_found means the project is unavailable, and a 502 gets the generic read error.
TEST_F(NicResourceTest, ReadAndImport) {
  const Value st = state({{"network_id", num(3)}});
  for (const std::string code : {"interface_not_found", "server_not_found"}) {
    routes.On("GET " + kCard, Reply::Problem(404, code));
    const auto r = h.read(kType, st);
    EXPECT_FALSE(r.diagnostics.HasError());
    EXPECT_TRUE(r.new_state.IsNull()) << code;
  }
  routes.On("GET " + kCard, Reply::Problem(404, "not_found"));
  auto r = h.read(kType, st);
  EXPECT_EQ(errorSummaries(r.diagnostics), std::vector<std::string>{"The project is unavailable"});
  routes.On("GET " + kCard, Reply::Problem(502, "bad_gateway"));
  r = h.read(kType, st);
  EXPECT_EQ(errorSummaries(r.diagnostics), std::vector<std::string>{"Could not read the network card"});

  // An import ID has the form "server,slot". After the first read, the state matches what the
  // provider writes, and the private state records "adopted" as "true". A slot without a server is
  // refused.
  auto imported = h.engine.ImportResourceState(base::Context::Background(), kType, "7,net2", {});
  ASSERT_FALSE(imported.diagnostics.HasError());
  routes.On("GET " + kCard, Reply::Status(200, data(cardJSON(false, {}, true, false, ",\"network_id\":3"))));
  r = h.read(kType, imported.state, imported.private_state);
  ASSERT_FALSE(r.diagnostics.HasError());
  EXPECT_TRUE(r.new_state.Equals(state({{"network_id", num(3)}, {"link_down", boolean(true)}})));
  fw::Diagnostics d;
  EXPECT_EQ(fw::PrivateState::Decode(r.private_state, d).GetKey("adopted", d).value_or(""), "true");

  imported = h.engine.ImportResourceState(base::Context::Background(), kType, "net2", {});
  EXPECT_EQ(errorSummaries(imported.diagnostics), std::vector<std::string>{"Invalid ID: network card"});
}

// Null and unknown sets both yield no values, and known values come back sorted, negatives
// included. In nicRestartChanges, firewall and link_down changes alone return false, while an
// unknown address set or an unknown network_id counts as a restart.
TEST(NicHelpers, SetValuesAndRestartRule) {
  EXPECT_TRUE(int64SetValues(Value::Null(fw::Type::Set(fw::Type::Number()))).empty());
  EXPECT_TRUE(int64SetValues(Value::Unknown(fw::Type::Set(fw::Type::Number()))).empty());
  EXPECT_EQ(int64SetValues(fw::Int64Set({15, -3, 12})), (std::vector<int64_t>{-3, 12, 15}));
  EXPECT_EQ(idList({}), "[]");
  EXPECT_EQ(idList({12, 15}), "[12 15]");

  nicModel a, b;
  a.IPs = b.IPs = fw::Int64Set({1});
  a.NetworkID = b.NetworkID = fw::types::Int64Value(3);
  a.Public = b.Public = fw::types::BoolValue(false);
  b.Firewall = fw::types::BoolValue(true);
  b.LinkDown = fw::types::BoolValue(true);
  EXPECT_FALSE(nicRestartChanges(a, b));
  b.IPs = Value::Unknown(fw::Type::Set(fw::Type::Number()));
  EXPECT_TRUE(nicRestartChanges(a, b));
  b.IPs = a.IPs;
  b.NetworkID = fw::types::Int64::Unknown();
  EXPECT_TRUE(nicRestartChanges(a, b));
}

// The record carries no ips. A known empty set in the model stays known and empty, while a prior
// set {4} becomes null. MAC and NetworkID become null because the record lacks them, and ServerID
// comes from the argument 7.
TEST(NicHelpers, ApplyNicKeepsAnExplicitEmptyAddressSet) {
  klapi::NetworkInterface rec;
  rec.Id = "net2";
  rec.Public = true;
  nicModel m;
  m.IPs = fw::Int64Set({});
  applyNic(m, rec, 7);
  EXPECT_TRUE(m.IPs.IsKnown());
  EXPECT_EQ(m.IPs.Length(), 0u);
  m.IPs = fw::Int64Set({4});
  applyNic(m, rec, 7);
  EXPECT_TRUE(m.IPs.IsNull());
  EXPECT_TRUE(m.MAC.IsNull());
  EXPECT_TRUE(m.NetworkID.IsNull());
  EXPECT_EQ(m.ServerID.ValueInt64(), 7);
}

}  // namespace
}  // namespace provider
