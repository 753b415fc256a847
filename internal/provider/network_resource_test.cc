/*
 * Drives the network resource through the provider harness, against routes that answer as the
 * platform's HTTP API. The tests cover config validation, plan-time checks, create's lookup of the
 * new network by name, and read, update and delete outcomes, plus import and cancellation. SetUp
 * installs the route table on the harness's doer, and each test then registers canned replies or
 * handlers per method and path, re-registering them between table cases. calls() turns the
 * recorded requests into "METHOD /path?query" strings, so expected request sequences, including
 * the skip_vm_count query, can be compared as a whole. plan() mimics core by proposing computed
 * attributes from the prior state.
 */
#include "internal/provider/network_resource.h"

#include <gtest/gtest.h>

#include <initializer_list>
#include <string>
#include <vector>

#include "internal/provider/provider_testing.h"
#include "internal/provider/server_test_util.h"
#include "tfplugin/framework/privatestate.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

// The resource type name passed to every harness and engine call below.
const std::string kType = "kalvora_network";

// Builds a network record without escaping, so names must not contain quotes. A non-empty router
// is inserted verbatim as raw JSON. An empty one omits the key, which applyNetwork turns into a
// null router.
std::string netJSON(int64_t id, const std::string& name, const std::string& cidr, bool isDefault = false,
                    const std::string& router = "") {
  std::string s = "{\"id\":" + std::to_string(id) + ",\"name\":\"" + name + "\",\"cidr\":\"" + cidr +
                  "\",\"is_default\":" + (isDefault ? "true" : "false");
  if (!router.empty()) s += ",\"router\":" + router;
  return s + "}";
}

// A JSON array of the given elements.
std::string listOf(std::initializer_list<std::string> items) {
  std::string s = "[";
  for (const auto& i : items) {
    // A comma goes in only once something follows the opening bracket. For example, {"a","b"}
    // gives "[a,b]", and an empty list gives "[]".
    if (s.size() > 1) s += ',';
    s += i;
  }
  s += ']';
  return s;
}

// A bare task object for use inside envelopes. The other two are whole GET /tasks/t1 answers
// wrapped in data. The failed one carries the message that the diagnostics must show.
const std::string kPendingTask = "{\"id\":\"t1\",\"status\":\"pending\",\"is_terminal\":false}";
const std::string kDoneTask = "{\"data\":{\"id\":\"t1\",\"status\":\"succeeded\",\"is_terminal\":true}}";
const std::string kFailedTask =
    "{\"data\":{\"id\":\"t1\",\"status\":\"failed\",\"is_terminal\":true,"
    "\"error\":{\"code\":\"rollout_failed\",\"message\":\"a location did not answer\"}}}";

// A create answer with no record, which forces create down the wait-then-search path.
std::string taskOnly() { return "{\"task\":" + kPendingTask + "}"; }
// A record plus a pending task, so the code under test still waits for the task.
std::string withTask(const std::string& data) { return "{\"data\":" + data + ",\"task\":" + kPendingTask + "}"; }

class NetworkResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // ASSERT in SetUp aborts the test, so no case runs against a provider that is not configured.
    ASSERT_FALSE(h.configure().HasError());
    routes.Install(*h.doer);
  }

  // Leaves id, is_default and router null, as a configuration cannot set them.
  Value config(const std::string& name, const std::string& cidr) {
    return h.resourceObject(kType, {{"name", Value::String(name)}, {"cidr", Value::String(cidr)}});
  }
  // server_id is a parameter so tests can pass a null server ID and still have a known router
  // object.
  Value router(Value serverID) {
    return Value::Object(fw::Type::Object(networkRouterAttrTypes()), {{"server_id", std::move(serverID)},
                                                                      {"name", Value::String("router-9")},
                                                                      {"status", Value::String("running")},
                                                                      {"interface", Value::String("eth1")}});
  }
  // By default the network is not the default one and has no router.
  Value state(int64_t id, const std::string& name, const std::string& cidr, bool isDefault = false,
              Value routerValue = Value::Null(fw::Type::Object(networkRouterAttrTypes()))) {
    return h.resourceObject(kType, {{"id", Value::Int(id)},
                                    {"name", Value::String(name)},
                                    {"cidr", Value::String(cidr)},
                                    {"is_default", Value::Bool(isDefault)},
                                    {"router", std::move(routerValue)}});
  }
  std::vector<std::string> calls() {
    std::vector<std::string> out;
    for (const auto& r : h.doer->Requests()) {
      // Skipping past "/v1" keeps the leading slash. For example,
      // ".../v1/networks?skip_vm_count=1" becomes "/networks?skip_vm_count=1".
      std::string path = r.url.substr(r.url.find("/v1/") + 3);
      out.push_back(r.method + " " + path);
    }
    return out;
  }
  // Plans like core: the configuration (blocks included) with the computed
  // attributes it leaves null taken from the prior state.
  fw::PlanOutput plan(const Value& prior, const Value& cfg, const std::string& priv) {
    // Create and destroy have nothing to take from a prior state, so the harness's own plan serves
    // them.
    if (cfg.IsNull() || prior.IsNull()) return h.plan(kType, prior, cfg, priv);
    std::map<std::string, Value> attrs = cfg.Members();
    // Copies the computed attributes the configuration leaves null, as core would propose them.
    for (const std::string name : {"id", "is_default", "router"}) attrs[name] = prior.Attr(name);
    fw::PlanInput in;
    in.type_name = kType;
    in.prior_state = prior;
    in.config = cfg;
    in.proposed_new_state = h.resourceObject(kType, attrs);
    in.prior_private = priv;
    return h.engine.PlanResourceChange(base::Context::Background(), in);
  }
  // Applies a change from `prior` to `cfg` through the engine's plan.
  fw::ApplyOutput change(const Value& prior, const Value& cfg, const std::string& priv = "") {
    const auto planned = plan(prior, cfg, priv);
    EXPECT_FALSE(planned.diagnostics.HasError());
    return h.apply(kType, prior, planned, cfg);
  }

  ProviderHarness h;
  Routes routes;
};

TEST_F(NetworkResourceTest, ValidationOfNameAndSubnet) {
  struct Case {
    std::string name, cidr, error;
  };
  const std::vector<Case> cases = {
      {"back-end_1.x y", "10.0.0.0/24", ""},
      {std::string(30, 'n'), "192.168.100.0/16", ""},
      {std::string(31, 'n'), "10.0.0.0/24", "Invalid Attribute Value Length"},
      {"", "10.0.0.0/24", "Invalid Attribute Value Length"},
      {"caf\xc3\xa9", "10.0.0.0/24", "must contain only Latin letters, digits, a space and the characters . _ -"},
      {"a/b", "10.0.0.0/24", "must contain only Latin letters, digits, a space and the characters . _ -"},
      {"net", "10.0.0/8", "Invalid Attribute Value Length"},             // 8 bytes
      {"net", "100.100.100.100/24x", "Invalid Attribute Value Length"},  // 19 bytes
      {"net", "10.0.0.0-24", "must be a subnet written as 10.0.0.0/24"},
      {"net", "10.0.0.0/245", "must be a subnet written as 10.0.0.0/24"},
  };
  for (const auto& c : cases) {
    const auto diags = h.engine.ValidateResourceConfig(base::Context::Background(), kType, config(c.name, c.cidr), {});
    if (c.error.empty()) {
      EXPECT_FALSE(diags.HasError()) << c.name << " " << c.cidr;
      continue;
    }
    ASSERT_TRUE(diags.HasError()) << c.name << " " << c.cidr;
    bool seen = false;
    // Accepts the expected text either as an exact summary or anywhere in a detail, since either
    // can carry it.
    for (const auto& d : diags) seen |= d.summary == c.error || d.detail.find(c.error) != std::string::npos;
    EXPECT_TRUE(seen) << c.name << " " << c.cidr << ": " << diags.items()[0].summary << " / "
                      << diags.items()[0].detail;
  }
}

TEST_F(NetworkResourceTest, PlanChecksOnDestroyAndSubnetChange) {
  // Reports "none" when no diagnostic has that summary, so a missing diagnostic shows up in the
  // failure message.
  const auto severityOf = [](const fw::PlanOutput& out, const std::string& summary) {
    const auto* d = find(out.diagnostics, summary);
    return d == nullptr ? std::string("none") : d->severity == fw::Severity::kError ? "error" : "warning";
  };
  // Destroying the default network stops at plan time; another one does not.
  auto out = h.plan(kType, state(7, "Default network", "10.0.0.0/24", true), Value());
  EXPECT_EQ(severityOf(out, "The default network cannot be deleted"), "error");
  out = h.plan(kType, state(8, "back", "10.1.0.0/24"), Value());
  EXPECT_TRUE(out.diagnostics.empty());
  // is_default is left null, and planDestroy only blocks on a known true.
  auto nullDefault = h.resourceObject(
      kType, {{"id", Value::Int(8)}, {"name", Value::String("b")}, {"cidr", Value::String("10.1.0.0/24")}});
  EXPECT_TRUE(h.plan(kType, nullDefault, Value()).diagnostics.empty());

  // A new subnet: refused when a router serves the network, else a warning.
  const std::string routerSummary = "The subnet cannot be changed while a router is attached to the network";
  const std::string freeSummary = "The subnet can only be changed on a free network";
  out = h.plan(kType, state(8, "back", "10.1.0.0/24", false, router(Value::Int(9))), config("back", "10.2.0.0/24"));
  EXPECT_EQ(severityOf(out, routerSummary), "error");
  // A router whose server ID is null still blocks the subnet change.
  out = h.plan(kType, state(8, "back", "10.1.0.0/24", false, router(Value::Null(fw::Type::Number()))),
               config("back", "10.2.0.0/24"));
  EXPECT_EQ(severityOf(out, routerSummary), "error");
  out = h.plan(kType, state(8, "back", "10.1.0.0/24"), config("back", "10.2.0.0/24"));
  EXPECT_EQ(severityOf(out, freeSummary), "warning");
  EXPECT_FALSE(out.diagnostics.HasError());
  // A subnet change is planned in place, never as a replacement.
  EXPECT_TRUE(out.requires_replace.empty());

  // Same subnet (a rename) or a subnet not known yet: nothing to say.
  out = h.plan(kType, state(8, "back", "10.1.0.0/24", false, router(Value::Int(9))), config("front", "10.1.0.0/24"));
  EXPECT_TRUE(out.diagnostics.empty());
  EXPECT_TRUE(out.requires_replace.empty());
  const Value unknownCIDR =
      h.resourceObject(kType, {{"name", Value::String("back")}, {"cidr", Value::Unknown(fw::Type::String())}});
  // An unknown subnet skips planUpdate's checks, even with a router attached.
  out = h.plan(kType, state(8, "back", "10.1.0.0/24", false, router(Value::Int(9))), unknownCIDR);
  EXPECT_TRUE(out.diagnostics.empty());
}

TEST_F(NetworkResourceTest, CreateFindsTheNewNetworkByNameAmongTheNewOnes) {
  // An older network of the same name must never be taken for the new one.
  int lists = 0;
  routes.On("GET /networks", [&](const klapi::HttpRequest& r) {
    EXPECT_NE(r.url.find("skip_vm_count=1"), std::string::npos);
    ++lists;
    // Network 3 already has the name "back". Only network 11 is new in the second list, so it must
    // be the one chosen.
    if (lists == 1) return Reply::Status(200, dataOf(listOf({netJSON(3, "back", "10.9.0.0/24")})));
    return Reply::Status(200, dataOf(listOf({netJSON(3, "back", "10.9.0.0/24"), netJSON(11, "back", "10.1.0.0/24")})));
  });
  routes.On("POST /networks", Reply::Status(202, taskOnly()));
  routes.On("GET /tasks/t1", Reply::Status(200, kDoneTask));
  const Value cfg = config("back", "10.1.0.0/24");
  const auto planned = h.plan(kType, Value(), cfg);
  ASSERT_FALSE(planned.diagnostics.HasError());
  const auto applied = h.apply(kType, Value(), planned, cfg);
  ASSERT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].detail;
  // The before-list, the POST, one task poll that is already done, and the search list.
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET /networks?skip_vm_count=1", "POST /networks", "GET /tasks/t1",
                                               "GET /networks?skip_vm_count=1"}));
  EXPECT_EQ(h.doer->Requests()[1].body.value_or(""), "{\"cidr\":\"10.1.0.0/24\",\"name\":\"back\"}");
  // Proves that ID 11 was chosen and not the older network 3.
  EXPECT_TRUE(applied.new_state.Equals(state(11, "back", "10.1.0.0/24")));

  // The next plan has nothing to do.
  routes.On("GET /networks/11", Reply::Status(200, dataOf(netJSON(11, "back", "10.1.0.0/24"))));
  const auto refreshed = h.read(kType, applied.new_state, applied.private_state);
  ASSERT_FALSE(refreshed.diagnostics.HasError());
  EXPECT_TRUE(refreshed.new_state.Equals(applied.new_state));
  // A read followed by a plan shows no difference, so the created state is stable.
  EXPECT_TRUE(h.plan(kType, refreshed.new_state, cfg).planned_state.Equals(refreshed.new_state));
}

TEST_F(NetworkResourceTest, CreateWithoutTheListBeforeTakesAnyNetworkOfThatName) {
  int lists = 0;
  routes.On("GET /networks", [&](const klapi::HttpRequest&) {
    // The before-list fails, so nothing excludes network 3 and the search takes it.
    if (++lists == 1) return Reply::Problem(500, "internal_error");
    return Reply::Status(200, dataOf(listOf({netJSON(3, "back", "10.9.0.0/24")})));
  });
  routes.On("POST /networks", Reply::Status(202, taskOnly()));
  routes.On("GET /tasks/t1", Reply::Status(200, kDoneTask));
  base::testing::ScopedLogCapture logs;
  const Value cfg = config("back", "10.1.0.0/24");
  const auto applied = h.apply(kType, Value(), h.plan(kType, Value(), cfg), cfg);
  ASSERT_FALSE(applied.diagnostics.HasError());
  EXPECT_TRUE(applied.new_state.Attr("id").Equals(Value::Int(3)));
  // The failed list is logged exactly once and does not become a diagnostic.
  EXPECT_EQ(logs->Count("could not list the networks before creating one"), 1u);
}

TEST_F(NetworkResourceTest, CreateAnswerWithTheRecordAndNoTaskIsStoredAtOnce) {
  routes.On("GET /networks", Reply::Status(200, dataOf("[]")));
  // A 201 with a record and no task is stored at once: no task poll and no second list.
  routes.On(
      "POST /networks",
      Reply::Status(201, dataOf(netJSON(12, "back", "10.1.0.0/24", false,
                                        "{\"server_id\":null,\"name\":\"\",\"status\":\"\",\"interface\":\"\"}"))));
  const Value cfg = config("back", "10.1.0.0/24");
  const auto applied = h.apply(kType, Value(), h.plan(kType, Value(), cfg), cfg);
  ASSERT_FALSE(applied.diagnostics.HasError());
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET /networks?skip_vm_count=1", "POST /networks"}));
  const Value r = applied.new_state.Attr("router");
  ASSERT_TRUE(r.IsKnown());
  // An empty router from the platform stays a known object with a null server ID and empty
  // strings.
  EXPECT_TRUE(r.Attr("server_id").IsNull());
  EXPECT_TRUE(r.Attr("name").Equals(Value::String("")));
  EXPECT_TRUE(r.Attr("interface").Equals(Value::String("")));
}

TEST_F(NetworkResourceTest, CreateAnswerWithARecordAndATaskStillWaitsAndSearches) {
  // The record of an answer that also carries a task may be a placeholder:
  // the network is what the list shows once the task has finished.
  int lists = 0;
  routes.On("GET /networks", [&](const klapi::HttpRequest&) {
    return Reply::Status(200, dataOf(++lists == 1 ? "[]" : listOf({netJSON(12, "back", "10.1.0.0/24")})));
  });
  // The record with ID 0 and empty fields is a placeholder. The state must come from the list
  // taken after the task.
  routes.On("POST /networks", Reply::Status(201, withTask(netJSON(0, "", ""))));
  routes.On("GET /tasks/t1", Reply::Status(200, kDoneTask));
  const Value cfg = config("back", "10.1.0.0/24");
  const auto applied = h.apply(kType, Value(), h.plan(kType, Value(), cfg), cfg);
  ASSERT_FALSE(applied.diagnostics.HasError());
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET /networks?skip_vm_count=1", "POST /networks", "GET /tasks/t1",
                                               "GET /networks?skip_vm_count=1"}));
  EXPECT_TRUE(applied.new_state.Equals(state(12, "back", "10.1.0.0/24")));
}

TEST_F(NetworkResourceTest, CreateFailures) {
  struct Case {
    std::string label;
    Reply create;
    Reply task;
    std::string afterList;  // the list after the wait
    std::string summary;
    std::string detailStart;
    std::string detailEnd;
  };
  // An empty after-list, so the task finishes but no new network shows up.
  const std::string none = "[]";
  const std::vector<Case> cases = {
      {"name taken", Reply::Problem(409, "network_name_taken"), Reply::Status(200, kDoneTask), none,
       "The network name is already taken",
       "The project already has a network named \"back\". The name must be unique: the create response carries no "
       "ID, and the provider finds its own network precisely by name.\n\nTake another name, or import the existing "
       "network: terraform import <resource address> <network ID> (tofu import in OpenTofu).\n\n",
       ""},
      {"refused", Reply::Problem(400, "invalid_request"), Reply::Status(200, kDoneTask), none,
       "Could not create the private network", "", ""},
      {"task failed", Reply::Status(202, taskOnly()), Reply::Status(200, kFailedTask), none,
       "The platform did not finish creating the network", "",
       "\n\nThe network may have been left half-created: check the list of networks in the client area."},
      {"not found after the task", Reply::Status(202, taskOnly()), Reply::Status(200, kDoneTask), none,
       "The created network was not found",
       "The task finished, but there is no network named \"back\" among the new ones.\n\nThis happens when the "
       "background work broke down after it had already reported success. Check the list of networks in the client "
       "area: if the network is there, import it with terraform import (tofu import in OpenTofu), if it is not - "
       "run terraform apply again.",
       ""},
      {"list after the task failed", Reply::Status(202, taskOnly()), Reply::Status(200, kDoneTask), "",
       "Could not find the created network", "", ""},
  };
  const Value cfg = config("back", "10.1.0.0/24");
  for (const auto& c : cases) {
    int lists = 0;
    // Captures the case by reference and is re-registered on each iteration, replacing the
    // previous case's handler. An empty afterList makes the second list fail with 400.
    routes.On("GET /networks", [&](const klapi::HttpRequest&) {
      if (++lists == 1) return Reply::Status(200, dataOf("[]"));
      if (c.afterList.empty()) return Reply::Problem(400, "bad_list");
      return Reply::Status(200, dataOf(c.afterList));
    });
    routes.On("POST /networks", c.create);
    routes.On("GET /tasks/t1", c.task);
    const auto applied = h.apply(kType, Value(), h.plan(kType, Value(), cfg), cfg);
    // Exactly one error per case, with the expected summary.
    ASSERT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{c.summary}) << c.label;
    const std::string& detail = applied.diagnostics.items()[0].detail;
    // rfind with position 0 tests whether the detail starts with detailStart; an empty detailStart
    // always matches.
    EXPECT_EQ(detail.rfind(c.detailStart, 0), 0u) << c.label << ": " << detail;
    if (!c.detailEnd.empty()) {
      ASSERT_GE(detail.size(), c.detailEnd.size());
      EXPECT_EQ(detail.substr(detail.size() - c.detailEnd.size()), c.detailEnd) << c.label;
    }
    // Every failure leaves no state behind.
    EXPECT_TRUE(applied.new_state.IsNull()) << c.label;
    // No error points at an attribute path.
    EXPECT_FALSE(applied.diagnostics.items()[0].path.has_value()) << c.label;
  }
}

TEST_F(NetworkResourceTest, VanishedTaskCountsAsFinished) {
  // A task that no longer exists counts as finished. This single route serves create, update and
  // delete below.
  routes.On("GET /tasks/t1", Reply::Problem(404, "task_not_found"));
  routes.On("POST /networks", Reply::Status(202, taskOnly()));
  const Value cfg = config("back", "10.1.0.0/24");
  int lists = 0;
  routes.On("GET /networks", [&](const klapi::HttpRequest&) {
    return Reply::Status(200, dataOf(++lists == 1 ? "[]" : listOf({netJSON(11, "back", "10.1.0.0/24")})));
  });
  const auto applied = h.apply(kType, Value(), h.plan(kType, Value(), cfg), cfg);
  ASSERT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].summary;
  EXPECT_TRUE(applied.new_state.Attr("id").Equals(Value::Int(11)));

  // Update and delete too.
  routes.On("PATCH /networks/11", Reply::Status(202, withTask(netJSON(11, "back", "10.1.0.0/24"))));
  routes.On("GET /networks/11", Reply::Status(200, dataOf(netJSON(11, "front", "10.1.0.0/24"))));
  const auto updated = change(applied.new_state, config("front", "10.1.0.0/24"));
  ASSERT_FALSE(updated.diagnostics.HasError());
  EXPECT_TRUE(updated.new_state.Attr("name").Equals(Value::String("front")));
  routes.On("DELETE /networks/11", Reply::Status(202, withTask(netJSON(11, "front", "10.1.0.0/24"))));
  const auto deleted = change(updated.new_state, Value());
  EXPECT_FALSE(deleted.diagnostics.HasError());
  EXPECT_TRUE(deleted.new_state.IsNull());
}

TEST_F(NetworkResourceTest, ReadOutcomes) {
  const Value prior = state(11, "back", "10.1.0.0/24");
  // The extra router key is ignored, and the name "back2" from the platform replaces the prior
  // name.
  routes.On("GET /networks/11",
            Reply::Status(200, dataOf(netJSON(11, "back2", "10.1.0.0/24", false,
                                              "{\"server_id\":9,\"name\":\"router-9\",\"status\":\"running\","
                                              "\"interface\":\"eth1\",\"extra\":1}"))));
  auto out = h.read(kType, prior);
  ASSERT_FALSE(out.diagnostics.HasError());
  EXPECT_TRUE(out.new_state.Equals(state(11, "back2", "10.1.0.0/24", false, router(Value::Int(9)))));

  // Only network_not_found drops the resource, without an error.
  routes.On("GET /networks/11", Reply::Problem(404, "network_not_found"));
  out = h.read(kType, prior);
  EXPECT_FALSE(out.diagnostics.HasError());
  EXPECT_TRUE(out.new_state.IsNull());

  // A plain not_found is an error and keeps the prior state.
  routes.On("GET /networks/11", Reply::Problem(404, "not_found"));
  out = h.read(kType, prior);
  EXPECT_TRUE(out.diagnostics.HasError());
  EXPECT_TRUE(out.new_state.Equals(prior));

  routes.On("GET /networks/11", Reply::Problem(400, "bad"));
  out = h.read(kType, prior);
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not read the private network"});
}

TEST_F(NetworkResourceTest, UpdateSendsOnlyWhatChangedAndReadsBack) {
  const Value prior = state(11, "back", "10.1.0.0/24");
  routes.On("PATCH /networks/11", Reply::Status(202, withTask(netJSON(11, "back", "10.1.0.0/24"))));
  routes.On("GET /tasks/t1", Reply::Status(200, kDoneTask));
  routes.On("GET /networks/11", Reply::Status(200, dataOf(netJSON(11, "back", "10.2.0.0/24"))));
  // The prior private state is marked adopted, so the test can check that a successful update
  // clears it.
  const auto applied = change(prior, config("back", "10.2.0.0/24"), "{\"adopted\":true}");
  ASSERT_FALSE(applied.diagnostics.HasError());
  EXPECT_EQ(calls(),
            (std::vector<std::string>{"PATCH /networks/11", "GET /tasks/t1", "GET /networks/11?skip_vm_count=1"}));
  // Only the changed subnet is sent.
  EXPECT_EQ(h.doer->Requests()[0].body.value_or(""), "{\"cidr\":\"10.2.0.0/24\"}");
  EXPECT_TRUE(applied.new_state.Equals(state(11, "back", "10.2.0.0/24")));
  EXPECT_EQ(applied.private_state.find("adopted"), std::string::npos);
}

TEST_F(NetworkResourceTest, TimeoutsAloneWriteNothingButReadBackAndDropAdopted) {
  const Value prior = state(11, "back", "10.1.0.0/24");
  routes.On("GET /networks/11", Reply::Status(200, dataOf(netJSON(11, "back", "10.1.0.0/24"))));
  // The timeouts object type comes from the resource schema, so the configured value has the
  // expected type.
  const fw::Type toType = h.resourceType(kType).attributes().at("timeouts");
  Value cfg = h.resourceObject(kType, {{"name", Value::String("back")},
                                       {"cidr", Value::String("10.1.0.0/24")},
                                       {"timeouts", Value::Object(toType, {{"update", Value::String("5m")}})}});
  const auto applied = change(prior, cfg, "{\"adopted\":true}");
  ASSERT_FALSE(applied.diagnostics.HasError());
  // Only the timeouts changed, so only the read-back is made: no PATCH and no task.
  EXPECT_EQ(calls(), (std::vector<std::string>{"GET /networks/11?skip_vm_count=1"}));
  EXPECT_TRUE(applied.new_state.Attr("timeouts").Attr("update").Equals(Value::String("5m")));
  EXPECT_EQ(applied.private_state.find("adopted"), std::string::npos);
}

TEST_F(NetworkResourceTest, UpdateFailures) {
  struct Case {
    Reply patch;
    Reply task;
    Reply get;
    std::string summary, detailStart;
  };
  const Reply okPatch = Reply::Status(202, withTask(netJSON(11, "back", "10.1.0.0/24")));
  const Reply okTask = Reply::Status(200, kDoneTask);
  const Reply okGet = Reply::Status(200, dataOf(netJSON(11, "back", "10.2.0.0/24")));
  const std::vector<Case> cases = {
      {Reply::Problem(409, "network_in_use"), okTask, okGet,
       "The subnet cannot be changed while servers are attached to the network",
       "Take the servers off this network, or put the previous subnet value back.\n\n"},
      {Reply::Problem(409, "network_has_router"), okTask, okGet,
       "The subnet cannot be changed while a router is attached to the network",
       "The router hands out addresses from exactly this subnet. Detach it, change the subnet, attach it back.\n\n"},
      {Reply::Problem(409, "network_name_taken"), okTask, okGet, "The network name is already taken",
       "The project already has a network with this name.\n\n"},
      {Reply::Problem(404, "not_found"), okTask, okGet, "Could not change the private network", ""},
      {okPatch, Reply::Status(200, kFailedTask), okGet, "The platform did not finish changing the network", ""},
      {okPatch, okTask, Reply::Problem(500, "internal_error"), "Could not read the network back after the change", ""},
  };
  const Value prior = state(11, "back", "10.1.0.0/24");
  for (const auto& c : cases) {
    routes.On("PATCH /networks/11", c.patch);
    routes.On("GET /tasks/t1", c.task);
    routes.On("GET /networks/11", c.get);
    const auto applied = change(prior, config("back", "10.2.0.0/24"), "{\"adopted\":true}");
    ASSERT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{c.summary});
    EXPECT_EQ(applied.diagnostics.items()[0].detail.rfind(c.detailStart, 0), 0u) << c.summary;
    // Every case here must add more detail than the expected prefix.
    EXPECT_NE(applied.diagnostics.items()[0].detail.size(), c.detailStart.size()) << "the platform's text follows";
    // After any failed update the state still equals the prior one.
    EXPECT_TRUE(applied.new_state.Equals(prior)) << c.summary;  // nothing stored
  }
}

TEST_F(NetworkResourceTest, DeleteOutcomes) {
  struct Case {
    Reply del;
    Reply task;
    std::string summary, detailStart;
  };
  const Reply okTask = Reply::Status(200, kDoneTask);
  const std::vector<Case> cases = {
      {Reply::Status(202, withTask(netJSON(11, "back", "10.1.0.0/24"))), okTask, "", ""},
      {Reply::Problem(404, "network_not_found"), okTask, "", ""},
      {Reply::Problem(409, "network_in_use"), okTask, "Servers are attached to the network",
       "Destroy the servers sitting on this network first, or remove this network's card from them.\n\n"},
      {Reply::Problem(409, "network_has_router"), okTask, "A router is attached to the network",
       "Detach the router from the network first. The router's own base network cannot be detached at all - it "
       "goes away only together with the router itself.\n\n"},
      {Reply::Problem(409, "network_is_default"), okTask, "The default network cannot be deleted",
       "This network was created with the project. Remove the resource from the state (terraform state rm) if you "
       "no longer need to manage it from here.\n\n"},
      {Reply::Problem(404, "not_found"), okTask, "Could not delete the private network", ""},
      {Reply::Status(202, withTask(netJSON(11, "back", "10.1.0.0/24"))), Reply::Status(200, kFailedTask),
       "Deleting the network did not finish", ""},
  };
  const Value prior = state(11, "back", "10.1.0.0/24");
  for (const auto& c : cases) {
    routes.On("DELETE /networks/11", c.del);
    routes.On("GET /tasks/t1", c.task);
    const auto applied = change(prior, Value());
    if (c.summary.empty()) {
      EXPECT_TRUE(applied.diagnostics.empty());
      EXPECT_TRUE(applied.new_state.IsNull());
      continue;
    }
    ASSERT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{c.summary});
    const std::string& detail = applied.diagnostics.items()[0].detail;
    EXPECT_EQ(detail.rfind(c.detailStart, 0), 0u) << c.summary;
    // Only a failed delete task carries the text about a partly deleted network.
    if (c.summary == "Deleting the network did not finish") {
      EXPECT_NE(detail.find("\n\nThe network may have been left deleted on only some of the project's locations: "
                            "check its status in the client area."),
                std::string::npos);
    }
  }
}

TEST_F(NetworkResourceTest, ImportSetsTheIDAndAdopted) {
  auto imported = h.engine.ImportResourceState(base::Context::Background(), kType, "11", {});
  ASSERT_FALSE(imported.diagnostics.HasError());
  EXPECT_TRUE(imported.state.Attr("id").Equals(Value::Int(11)));
  EXPECT_NE(imported.private_state.find("adopted"), std::string::npos);
  // Import only parses the ID and marks the state adopted; no HTTP request is made.
  EXPECT_EQ(h.doer->Count(), 0u);
  for (const std::string bad : {"0", "-3", "net-11", ""}) {
    imported = h.engine.ImportResourceState(base::Context::Background(), kType, bad, {});
    EXPECT_TRUE(imported.diagnostics.HasError()) << bad;
  }
}

TEST_F(NetworkResourceTest, CancelledCreateIsExplained) {
  routes.On("GET /networks", Reply::Status(200, dataOf("[]")));
  routes.On("POST /networks", Reply::Status(202, taskOnly()));
  // The task stays pending forever, so only the cancelled context can end the wait.
  routes.On("GET /tasks/t1", Reply::Status(200, dataOf(kPendingTask)));
  const Value cfg = config("back", "10.1.0.0/24");
  const auto planned = h.plan(kType, Value(), cfg);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Cancelled before apply, so create's wait must stop and report the interruption.
  cancel();
  const auto applied = h.apply(kType, Value(), planned, cfg, ctx);
  ASSERT_TRUE(applied.diagnostics.HasError());
  EXPECT_EQ(applied.diagnostics.items()[0].summary, "Terraform was interrupted before the platform finished");
}

}  // namespace
}  // namespace provider
