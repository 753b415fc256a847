/*
 * Tests for the project resource, from the pure describeBlockers wording through plan, create,
 * read, update, delete and import run by a provider harness. Each fixture test registers canned
 * replies by "METHOD path" on `routes`, drives the engine, and then checks the diagnostics, the
 * new state and the requests the harness's doer recorded. When a test registers the same key again
 * mid-test, it relies on the later reply taking over. Time-outs are imitated by cancelling a
 * context with DeadlineExceeded from inside a reply handler, so no real clock runs out.
 */
#include "internal/provider/project_resource.h"

#include <gtest/gtest.h>

#include <atomic>

#include "internal/provider/provider_testing.h"
#include "internal/provider/server_test_util.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

// The resource type name passed to every harness call; it has to match the name the resource
// reports to the engine.
const std::string kType = "kalvora_project";

// Builds one project object shaped like the API's answer. Name, status and labels are pasted in
// without escaping, so they must not hold quotes, and labels must already be JSON array text. With
// createdAt false the created_at field is left out, which lets a test check that a creation time
// already known survives an answer without one.
std::string projectJSON(int64_t id, const std::string& name, const std::string& status,
                        const std::string& labels = "[]", bool createdAt = true) {
  return "{\"id\":" + std::to_string(id) + ",\"name\":\"" + name + "\",\"status\":\"" + status +
         "\",\"product\":\"vdc\",\"labels\":" + labels + (createdAt ? ",\"created_at\":\"2026-12-01T10:00:00Z\"" : "") +
         "}";
}

// Joins items that are already serialized into one JSON array, e.g. {"a","b"} gives "[a,b]" and an
// empty vector gives "[]".
std::string jsonList(const std::vector<std::string>& items) {
  std::string out = "[";
  for (size_t i = 0; i < items.size(); i++) {
    if (i > 0) out += ",";
    out += items[i];
  }
  return out + "]";
}

// A known set of strings in the form the framework holds labels in. An empty vector gives a known
// empty set, which the resource treats differently from the null set that config uses by default.
Value labels(std::vector<std::string> ls) {
  std::vector<Value> v;
  for (auto& l : ls) v.push_back(Value::String(l));
  return Value::Set(fw::Type::String(), v);
}

class ProjectResourceTest : public ::testing::Test {
 protected:
  // Configuration has to succeed before the routes are hooked into the doer; if it fails, the
  // assertion stops the test before any request can be made.
  void SetUp() override {
    ASSERT_FALSE(h.configure().HasError());
    routes.Install(*h.doer);
  }

  // Labels default to a null set, meaning they are left out of the configuration. Create then
  // sends no labels key, and update sends nothing for them.
  Value config(const std::string& name, Value ls = Value::Null(fw::Type::Set(fw::Type::String()))) {
    return h.resourceObject(kType, {{"name", Value::String(name)}, {"labels", ls}});
  }
  // A project as it sits in state after a create. The status defaults to Active, and created_at is
  // fixed so that read, update and delete start from a complete prior state.
  Value state(int64_t id, const std::string& name, Value ls, const std::string& status = "Active") {
    return h.resourceObject(kType, {{"id", Value::Int(id)},
                                    {"name", Value::String(name)},
                                    {"labels", ls},
                                    {"status", Value::String(status)},
                                    {"created_at", Value::String("2026-12-01T10:00:00Z")}});
  }
  // Keeps the recorded requests whose HTTP method matches, in the order they were sent.
  std::vector<klapi::HttpRequest> requests(const std::string& method) {
    std::vector<klapi::HttpRequest> out;
    for (auto& r : h.doer->Requests()) {
      if (r.method == method) out.push_back(r);
    }
    return out;
  }

  ProviderHarness h;
  Routes routes;
};

// Counts of zero or below are dropped, and known kinds get fixed wording in a fixed order whatever
// the map holds. With nothing positive left, the fallback text is used. Unknown kinds appear as
// "count kind" texts ordered as whole strings.
TEST(DescribeBlockers, NamesWhatIsLeftInAFixedOrder) {
  struct Case {
    std::map<std::string, int64_t> counts;
    std::string want;
  };
  // In the second case "servers" is 0, so it is dropped, and the rest come out as ips, isos,
  // server_images although the map holds them in another order.
  const std::vector<Case> cases = {
      {{{"servers", 2}, {"networks", 1}, {"snapshots", 3}},
       "2 server(s) or router(s), 1 private network(s) besides the default one, 3 snapshots"},
      {{{"server_images", 1}, {"isos", 2}, {"ips", 3}, {"servers", 0}},
       "3 public IP address(es), 2 ISO image(s), 1 server image(s)"},
      {{}, "resources (the platform did not list them)"},
      {{{"servers", 0}, {"ips", -1}}, "resources (the platform did not list them)"},
      // Extra kinds sort as whole texts: "10 b" before "9 a".
      {{{"a", 9}, {"b", 10}}, "10 b, 9 a"},
  };
  for (const auto& c : cases) EXPECT_EQ(describeBlockers(c.counts), c.want);
}

// Covers three plan-time checks: labels differing only in case are refused with the error attached
// to the labels path, a label the validator rejects fails validation, and a destroy plan carries a
// warning rather than an error.
TEST_F(ProjectResourceTest, PlanRefusesTwoSpellingsAndWarnsBeforeClosing) {
  auto planned = h.plan(kType, Value(), config("web", labels({"acme", "Acme"})));
  const auto* d = find(planned.diagnostics, "Two spellings of the same label");
  ASSERT_NE(d, nullptr);
  ASSERT_TRUE(d->path.has_value());
  EXPECT_EQ(d->path->String(), "labels");
  // The set's canonical order puts "Acme" first.
  EXPECT_EQ(d->detail.rfind("The configuration lists \"Acme\" and \"acme\". The platform compares labels", 0), 0u)
      << d->detail;

  // Only the error flag is checked here, not the wording.
  auto v = h.engine.ValidateResourceConfig(base::Context::Background(), kType, config("web", labels({"QV-x"})), {});
  EXPECT_TRUE(v.HasError());

  // A null config over an existing state is a destroy plan; its warning names the id and the name
  // from state.
  const auto destroy = h.plan(kType, state(7, "web", labels({})), Value());
  const auto* w = find(destroy.diagnostics, "The project will be closed");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->severity, fw::Severity::kWarning);
  EXPECT_EQ(w->detail.rfind("Project 7 (web) will be closed for good", 0), 0u);
}

// Create lists the projects, posts the order, and then polls the project until it is Active. A 409
// service_provisioning on the first poll counts as still waiting, so the polls go 409, Pending,
// Active and gets ends at 3.
TEST_F(ProjectResourceTest, CreateWaitsUntilActiveAndStoresThePlatformsLabels) {
  routes.On("GET /projects", Reply::Status(200, data("[]")));
  routes.On("POST /projects", Reply::Status(201, data(projectJSON(12, "web", "Pending", "[\"auto\"]"))));
  int gets = 0;
  routes.On("GET /projects/12", [&](const klapi::HttpRequest&) {
    if (++gets == 1) return Reply::Problem(409, "service_provisioning");
    if (gets == 2) return Reply::Status(200, data(projectJSON(12, "web", "Pending", "[\"auto\"]")));
    return Reply::Status(200, data(projectJSON(12, "web", "Active", "[\"auto\"]")));
  });
  // The leading and trailing blanks are kept on purpose: the POST carries them, and state keeps
  // this spelling although the platform answers "web".
  const Value cfg = config(" web ");
  const auto planned = h.plan(kType, Value(), cfg);
  ASSERT_FALSE(planned.diagnostics.HasError());
  const auto applied = h.apply(kType, Value(), planned, cfg);
  ASSERT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].detail;
  EXPECT_EQ(gets, 3);
  const auto posts = requests("POST");
  ASSERT_EQ(posts.size(), 1u);
  EXPECT_EQ(posts[0].body.value_or(""), "{\"name\":\" web \"}");  // no labels sent
  // The project endpoints are account-level, so no project header goes with the order.
  EXPECT_TRUE(posts[0].headers.Get("Kalvora-Project").empty());
  EXPECT_TRUE(applied.new_state.Attr("id").Equals(Value::Int(12)));
  EXPECT_TRUE(applied.new_state.Attr("name").Equals(Value::String(" web ")));  // the configured spelling
  EXPECT_TRUE(applied.new_state.Attr("labels").Equals(labels({"auto"})));
  EXPECT_TRUE(applied.new_state.Attr("status").Equals(Value::String("Active")));
  // The first pause before polling is 2 s, not the usual 3 s.
  const auto sleeps = h.clock->Sleeps();
  ASSERT_FALSE(sleeps.empty());
  EXPECT_GE(sleeps[0], std::chrono::seconds(2));
  EXPECT_LT(sleeps[0], std::chrono::seconds(3));

  // Read keeps everything; the next plan has nothing to do.
  const auto refreshed = h.read(kType, applied.new_state);
  ASSERT_FALSE(refreshed.diagnostics.HasError());
  EXPECT_TRUE(refreshed.new_state.Equals(applied.new_state));
  // The stored name differs from the platform's only in white space, and that must not plan a
  // change.
  const auto again = h.plan(kType, refreshed.new_state, cfg);
  EXPECT_TRUE(again.planned_state.Equals(refreshed.new_state));
}

// A known empty set, unlike a null one, is sent as an explicit empty list so that the platform
// adds no labels of its own.
TEST_F(ProjectResourceTest, CreateWithAnEmptySetSendsAnEmptyList) {
  routes.On("GET /projects", Reply::Status(200, data("[]")));
  routes.On("POST /projects", Reply::Status(201, data(projectJSON(3, "web", "Active"))));
  routes.On("GET /projects/3", Reply::Status(200, data(projectJSON(3, "web", "Active", "[]", false))));
  const Value cfg = config("web", labels({}));
  const auto applied = h.apply(kType, Value(), h.plan(kType, Value(), cfg), cfg);
  ASSERT_FALSE(applied.diagnostics.HasError());
  EXPECT_EQ(requests("POST")[0].body.value_or(""), "{\"name\":\"web\",\"labels\":[]}");
  EXPECT_TRUE(applied.new_state.Attr("labels").Equals(labels({})));
  // The order answered a creation time, the wait none: the known one stays.
  EXPECT_TRUE(applied.new_state.Attr("created_at").Equals(Value::String("2026-12-01T10:00:00Z")));
}

// Each case sets the reply to the order, whether the listing before it fails, and the listing
// after it. `lists` counts GET /projects calls: 1 means only the baseline listing, 2 means the
// resource listed again to look for a project the failed order may have made. Known refusals skip
// the second listing, and so does a failed baseline, since there is nothing to compare against.
TEST_F(ProjectResourceTest, FailedOrdersSayWhetherSomethingWasCreated) {
  struct Case {
    std::string name;
    Reply order;
    bool listBeforeFails;
    std::string listAfter;
    std::string summary;
    std::string detailStart;
    int lists;
  };
  const std::string two = jsonList({projectJSON(1, "web", "Active"), projectJSON(2, "other", "Active")});
  const std::string three =
      jsonList({projectJSON(1, "web", "Active"), projectJSON(2, "other", "Active"), projectJSON(9, " web", "Active")});
  // In `three`, project 9 is named " web": its id is not in the baseline {1,2}, and after trimming
  // its name equals "web", so it is reported as the ordered project.
  const std::vector<Case> cases = {
      {"refused before any work", Reply::Problem(403, "account_key_required"), false, two,
       "Could not order the project", "Projects and their keys", 1},
      {"quota", Reply::Problem(409, "quota_exceeded"), false, two, "Could not order the project", "", 1},
      {"busy", Reply::Problem(409, "project_busy"), false, two, "Could not order the project", "kalvora API", 1},
      {"found after a lost answer", Reply::Problem(500, "internal_error"), false, three,
       "The project order did not complete",
       "The order failed after the project was created: project 9 ( web) exists and is NOT in Terraform state. "
       "Take it over instead of ordering another one:\nterraform import <resource address> 9 (tofu import in "
       "OpenTofu)\n\n",
       2},
      {"nothing new listed", Reply::Problem(500, "internal_error"), false, two, "The project order did not complete",
       "The outcome of the order is unknown: the project may have been created.\n\nNo new project with this name "
       "is listed yet.",
       2},
      {"no listing before", Reply::Problem(500, "internal_error"), true, three, "The project order did not complete",
       "The outcome of the order is unknown: the project may have been created.\n\nCheck GET /v1/projects (or the "
       "client area) before running apply again: the next apply orders a new project.\n\nkalvora API",
       1},
      // An answer without an id is the client's own error, no API error.
      {"answer without id", Reply::Status(201, data("{\"name\":\"web\"}")), false, three,
       "The project order did not complete", "The order failed after the project was created: project 9", 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    int lists = 0;
    // The first call answers the baseline `two`, or a 400 when listBeforeFails is set; every later
    // call answers c.listAfter.
    routes.On("GET /projects", [&](const klapi::HttpRequest&) {
      ++lists;
      if (lists == 1 && c.listBeforeFails) return Reply::Problem(400, "invalid_request");
      return Reply::Status(200, data(lists == 1 ? two : c.listAfter));
    });
    routes.On("POST /projects", c.order);
    const Value cfg = config("web");
    const auto applied = h.apply(kType, Value(), h.plan(kType, Value(), cfg), cfg);
    ASSERT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{c.summary});
    EXPECT_EQ(applied.diagnostics.items()[0].detail.rfind(c.detailStart, 0), 0u)
        << applied.diagnostics.items()[0].detail;
    // State stays null in every case, even when project 9 is found: it is only reported for
    // import.
    EXPECT_TRUE(applied.new_state.IsNull());
    EXPECT_EQ(lists, c.lists);
  }
}

// Cancelling on the third poll makes the wait end as a timeout while the project is still Pending.
// The order did succeed, so id 12 and the Pending status are kept in state with an error instead
// of being dropped.
TEST_F(ProjectResourceTest, AWaitThatEndsKeepsTheOrderedProjectInState) {
  // The create time-out runs out while the project is still Pending.
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  int polls = 0;
  routes.On("GET /projects", Reply::Status(200, data("[]")));
  routes.On("POST /projects", Reply::Status(201, data(projectJSON(12, "web", "Pending"))));
  routes.On("GET /projects/12", [&, cancel = cancel](const klapi::HttpRequest&) {
    if (++polls == 3) cancel(base::DeadlineExceeded());
    return Reply::Status(200, data(projectJSON(12, "web", "Pending")));
  });
  const Value cfg = config("web");
  const auto applied = h.apply(kType, Value(), h.plan(kType, Value(), cfg), cfg, ctx);
  ASSERT_EQ(errorSummaries(applied.diagnostics),
            std::vector<std::string>{"The project was ordered but did not become active"});
  const auto& detail = applied.diagnostics.items()[0].detail;
  EXPECT_EQ(detail.rfind("Project 12 is ordered and recorded in state as tainted", 0), 0u);
  EXPECT_NE(detail.find("the wait timed out"), std::string::npos) << detail;
  EXPECT_TRUE(applied.new_state.Attr("id").Equals(Value::Int(12)));
  EXPECT_TRUE(applied.new_state.Attr("status").Equals(Value::String("Pending")));
}

// Read takes the platform's labels and status over the prior ones. A 409 service_provisioning is
// read as Pending, with the prior labels kept. A 404 removes the project from state without any
// diagnostic, and any other refusal is an error.
TEST_F(ProjectResourceTest, ReadFollowsThePlatform) {
  const Value prior = state(5, "web", labels({"a"}));
  routes.On("GET /projects/5", Reply::Status(200, data(projectJSON(5, "web", "Suspended", "[\"B\"]"))));
  auto read = h.read(kType, prior);
  ASSERT_FALSE(read.diagnostics.HasError());
  EXPECT_TRUE(read.new_state.Attr("labels").Equals(labels({"B"})));
  EXPECT_TRUE(read.new_state.Attr("status").Equals(Value::String("Suspended")));

  routes.On("GET /projects/5", Reply::Problem(409, "service_provisioning"));
  read = h.read(kType, prior);
  ASSERT_FALSE(read.diagnostics.HasError());
  EXPECT_TRUE(read.new_state.Attr("status").Equals(Value::String("Pending")));
  EXPECT_TRUE(read.new_state.Attr("labels").Equals(labels({"a"})));

  routes.On("GET /projects/5", Reply::Problem(404, "not_found"));
  read = h.read(kType, prior);
  // A vanished project is not an error; the null state makes the next plan order it again.
  EXPECT_TRUE(read.diagnostics.empty());
  EXPECT_TRUE(read.new_state.IsNull());

  routes.On("GET /projects/5", Reply::Problem(403, "forbidden"));
  read = h.read(kType, prior);
  EXPECT_EQ(errorSummaries(read.diagnostics), std::vector<std::string>{"Could not read the project"});
}

// Update compares the plan with the prior state and sends only the fields that changed, each under
// its own key. The handler answers labels ["b"] every time, so a state that still holds "a" shows
// that no PATCH was made.
TEST_F(ProjectResourceTest, UpdateSendsOnlyWhatChanged) {
  const Value prior = state(5, "web", labels({"a"}));
  std::string lastBody;
  routes.On("PATCH /projects/5", [&](const klapi::HttpRequest& r) {
    lastBody = r.body.value_or("");
    // The answered name follows the body, so a rename echoes "shop" and any other PATCH echoes
    // "web".
    const bool renamed = lastBody.find("shop") != std::string::npos;
    return Reply::Status(200, data(projectJSON(5, renamed ? "shop" : "web", "Active", "[\"b\"]")));
  });
  struct Case {
    std::string name;
    Value cfg;
    std::string body;  // empty: no call
  };
  const std::vector<Case> cases = {
      {"white space only", config(" web ", labels({"a"})), ""},
      {"labels left out", config(" web "), ""},
      {"labels only", config("web", labels({"b"})), "{\"labels\":[\"b\"]}"},
      {"labels emptied", config("web", labels({})), "{\"labels\":[]}"},
      {"rename", config("shop", labels({"a"})), "{\"name\":\"shop\"}"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    lastBody.clear();
    const size_t before = h.doer->Count();
    const auto planned = h.plan(kType, prior, c.cfg);
    ASSERT_FALSE(planned.diagnostics.HasError());
    // No attribute change may force replacement; renames and relabels happen in place.
    EXPECT_TRUE(planned.requires_replace.empty());
    const auto applied = h.apply(kType, prior, planned, c.cfg);
    ASSERT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].detail;
    EXPECT_EQ(lastBody, c.body);
    // An unchanged request count shows that a no-op update makes no HTTP call at all, not even a
    // read.
    if (c.body.empty()) {
      EXPECT_EQ(h.doer->Count(), before);
      EXPECT_TRUE(applied.new_state.Attr("labels").Equals(labels({"a"})));
      EXPECT_TRUE(applied.new_state.Attr("status").Equals(Value::String("Active")));
    }
    // State keeps the configured spelling of the name, including " web " with its blanks.
    EXPECT_TRUE(applied.new_state.Attr("name").Equals(c.cfg.Attr("name")));
    EXPECT_TRUE(applied.new_state.Attr("id").Equals(Value::Int(5)));
  }

  // A refusal such as 402 client_has_debt surfaces as an error on the change.
  routes.On("PATCH /projects/5", Reply::Problem(402, "client_has_debt"));
  const Value cfg = config("shop", labels({"a"}));
  const auto applied = h.apply(kType, prior, h.plan(kType, prior, cfg), cfg);
  EXPECT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{"Could not change the project"});
}

// The first 12 DELETEs answer project_busy, more than the client retries by itself, so the
// resource has to ask again; the 13th is accepted. The wait then polls until the 404, so gets ends
// at 2 after one Active answer.
TEST_F(ProjectResourceTest, DeleteAsksAgainWhileBusyThenWaitsUntilGone) {
  int deletes = 0;
  routes.On("DELETE /projects/5", [&](const klapi::HttpRequest&) {
    // More busy answers than the client's own retries take.
    if (++deletes <= 12) return Reply::Problem(409, "project_busy");
    return Reply::Status(204);
  });
  int gets = 0;
  routes.On("GET /projects/5", [&](const klapi::HttpRequest&) {
    if (++gets == 1) return Reply::Status(200, data(projectJSON(5, "web", "Active")));
    return Reply::Problem(404, "not_found");
  });
  const Value prior = state(5, "web", labels({}));
  const auto applied = h.apply(kType, prior, h.plan(kType, prior, Value()), Value());
  EXPECT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].detail;
  EXPECT_TRUE(applied.new_state.IsNull());
  EXPECT_EQ(deletes, 13);
  EXPECT_EQ(gets, 2);
}

TEST_F(ProjectResourceTest, DeleteFailuresKeepTheProject) {
  const Value prior = state(5, "web", labels({}));
  auto destroy = [&] { return h.apply(kType, prior, h.plan(kType, prior, Value()), Value()); };

  // The zero ips count is dropped from the message, leaving servers and networks in the fixed
  // order.
  routes.On("DELETE /projects/5",
            Reply::Problem(409, "project_not_empty", "\"blockers\":{\"servers\":2,\"ips\":0,\"networks\":1}"));
  auto applied = destroy();
  ASSERT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{"The project is not empty"});
  EXPECT_EQ(applied.diagnostics.items()[0].detail.rfind(
                "Project 5 still holds 2 server(s) or router(s), 1 private network(s) besides the default one, so "
                "the platform did not close it",
                0),
            0u);
  // A refused close keeps the project in state, so a later destroy can try again.
  EXPECT_FALSE(applied.new_state.IsNull());

  routes.On("DELETE /projects/5", Reply::Problem(403, "forbidden"));
  applied = destroy();
  EXPECT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{"Could not delete the project"});

  // Already gone: the close counts as done once the read confirms it.
  routes.On("DELETE /projects/5", Reply::Problem(404, "not_found"));
  routes.On("GET /projects/5", Reply::Problem(404, "not_found"));
  applied = destroy();
  EXPECT_FALSE(applied.diagnostics.HasError());

  // Accepted but still readable until the time-out.
  routes.On("DELETE /projects/5", Reply::Status(204));
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  int polls = 0;
  // cancel is copied into the handler; it ends the wait on the third poll while the project still
  // reads as Active.
  routes.On("GET /projects/5", [&, cancel = cancel](const klapi::HttpRequest&) {
    if (++polls == 3) cancel(base::DeadlineExceeded());
    return Reply::Status(200, data(projectJSON(5, "web", "Active")));
  });
  applied = h.apply(kType, prior, h.plan(kType, prior, Value()), Value(), ctx);
  ASSERT_EQ(errorSummaries(applied.diagnostics),
            std::vector<std::string>{"The project deletion was accepted but the project is still there"});
  EXPECT_NE(applied.diagnostics.items()[0].detail.find("the wait timed out"), std::string::npos);
}

// Import turns the id text into the numeric id in state and marks the private state as adopted;
// "0" is not accepted as a project id.
TEST_F(ProjectResourceTest, ImportReadsTheProject) {
  auto imported = h.engine.ImportResourceState(base::Context::Background(), kType, "42", {});
  ASSERT_FALSE(imported.diagnostics.HasError());
  EXPECT_TRUE(imported.state.Attr("id").Equals(Value::Int(42)));
  EXPECT_NE(imported.private_state.find("adopted"), std::string::npos);
  imported = h.engine.ImportResourceState(base::Context::Background(), kType, "0", {});
  EXPECT_EQ(errorSummaries(imported.diagnostics), std::vector<std::string>{"Invalid ID: project"});
}

// The project is among the types whose Update leaves the import's mark
// `adopted` as it is: it reads nothing from it.
TEST_F(ProjectResourceTest, AnUpdateLeavesTheAdoptedMark) {
  // The import's private state is passed into the plan, so the apply below runs with the adopted
  // mark present; after the PATCH, the decoded private state must still map "adopted" to "true".
  const auto imported = h.engine.ImportResourceState(base::Context::Background(), kType, "5", {});
  ASSERT_FALSE(imported.diagnostics.HasError());
  routes.On("PATCH /projects/5", Reply::Status(200, data(projectJSON(5, "shop", "Active", "[\"a\"]"))));
  const Value prior = state(5, "web", labels({"a"}));
  const Value cfg = config("shop", labels({"a"}));
  const auto applied = h.apply(kType, prior, h.plan(kType, prior, cfg, imported.private_state), cfg);
  ASSERT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].detail;
  EXPECT_TRUE(applied.new_state.Attr("name").Equals(Value::String("shop")));
  fw::Diagnostics d;
  EXPECT_EQ(fw::PrivateState::Decode(applied.private_state, d).GetKey("adopted", d),
            std::optional<std::string>("true"));
}

}  // namespace
}  // namespace provider
