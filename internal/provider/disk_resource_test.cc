/*
 * Tests for the kalvora_disk resource, run through a provider harness whose fake HTTP doer answers
 * from canned routes. Each test registers routes, then drives the harness through plan, apply,
 * read or import and checks the resulting diagnostics, new state and private-state keys. The plan
 * cases cover restart, destroy and replace warnings and size changes judged against
 * applied_size_gb. The apply cases cover create (diffing two slot listings around a POST), update
 * by PATCH, delete with a confirming read, and a cancelled context. The small helpers at the top
 * build JSON bodies and encoded private state.
 */
#include "internal/provider/disk_resource.h"

#include <gtest/gtest.h>

#include "internal/provider/provider_testing.h"
#include "internal/provider/server_test_util.h"
#include "tfplugin/framework/privatestate.h"

namespace provider {
namespace {

using namespace provider::testing;
namespace ft = framework::types;
using fw::Value;

// The resource type name passed to every harness call and to the schema lookups.
const std::string kType = "kalvora_disk";

// Builds a disk record whose server_id is always 5, matching the server every test uses. For
// example, diskJSON("scsi1", 20) yields
// {"id":"scsi1","is_system":false,"server_id":5,"size_gb":20}.
std::string diskJSON(const std::string& id, int64_t size, bool system = false) {
  return "{\"id\":\"" + id + "\",\"is_system\":" + (system ? "true" : "false") +
         ",\"server_id\":5,\"size_gb\":" + std::to_string(size) + "}";
}
// A terminal task with ID t1. Only the "failed" status gets an error object, whose code
// disk_failed and ID t1 the create test later looks for in the diagnostic detail.
std::string taskJSON(const std::string& status) {
  std::string t = "{\"id\":\"t1\",\"status\":\"" + status + "\",\"is_terminal\":true";
  if (status == "failed") t += ",\"error\":{\"code\":\"disk_failed\",\"message\":\"storage said no\"}";
  return t + "}";
}
// Wraps a data payload together with a task, the body shape of the 202 replies. The task defaults
// to succeeded.
std::string withTask(const std::string& data, const std::string& status = "succeeded") {
  return "{\"data\":" + data + ",\"task\":" + taskJSON(status) + "}";
}

// Encodes raw private-state values into the bytes the harness takes as prior private state. Values
// go in as JSON text, so "50" is a number and "\"x\"" is a string. Any diagnostics are dropped.
std::string privateWith(std::map<std::string, std::string> keys) {
  fw::PrivateState p;
  fw::Diagnostics d;
  for (const auto& [k, v] : keys) p.SetKey(k, v, d);
  return p.Encode(d);
}
// Decodes the bytes and reads one key. Tests treat a missing value as the key having been removed.
std::optional<std::string> privateKey(const std::string& bytes, const std::string& key) {
  fw::Diagnostics d;
  return fw::PrivateState::Decode(bytes, d).GetKey(key, d);
}

// SetUp configures the provider and hooks the routes into the harness's doer. Routes added later
// with On are therefore still served when requests arrive.
class DiskResourceTest : public ::testing::Test {
 protected:
  void SetUp() override {
    // A failed configure stops the test before any route is consulted.
    ASSERT_FALSE(h.configure().HasError());
    routes.Install(*h.doer);
  }

  // Takes Values so that a test can pass an unknown server_id, as a server created or replaced in
  // the same apply would produce.
  Value config(Value server, Value size) {
    return h.resourceObject(kType, {{"server_id", std::move(server)}, {"size_gb", std::move(size)}});
  }
  Value config(int64_t server, int64_t size) { return config(Value::Int(server), Value::Int(size)); }
  // A prior state with is_system false, the same default diskJSON uses. This lets Equals compare
  // the applied new_state with state(...) directly.
  Value state(const std::string& slot, int64_t server, int64_t size) {
    return h.resourceObject(kType, {{"id", Value::String(slot)},
                                    {"server_id", Value::Int(server)},
                                    {"size_gb", Value::Int(size)},
                                    {"is_system", Value::Bool(false)}});
  }
  // Counts recorded requests by method and URL suffix.
  size_t countOf(const std::string& method, const std::string& suffix) {
    size_t n = 0;
    for (const auto& r : h.doer->Requests()) {
      // The length check keeps url.size() - suffix.size() from wrapping around as an unsigned
      // value when the URL is shorter than the suffix.
      if (r.method == method && r.url.size() >= suffix.size() &&
          r.url.compare(r.url.size() - suffix.size(), suffix.size(), suffix) == 0)
        n++;
    }
    return n;
  }

  ProviderHarness h;
  Routes routes;
};

// --- plan checks ---

struct PlanCase {
  std::string name;
  int64_t priorSize;
  int64_t plannedSize;
  // Left empty, the key is not set at all, which differs from setting an unreadable value.
  std::string applied;  // private applied_size_gb, "" for none
  // The expected summary of the single diagnostic.
  std::string summary;  // "" for no diagnostic
  // Whether that diagnostic is an error rather than a warning.
  bool error;
};

// In each case the state holds priorSize and the config asks for plannedSize. For example, in
// "grown outside" the state is 60, the plan is 50 and the applied size is 50: the plan matches
// what was applied, so it only warns that the disk grew elsewhere. The same 50 to 40 shrink is an
// error only when an applied 50 is readable; with no key, or the string "x", it becomes the
// grown-outside warning.
TEST_F(DiskResourceTest, PlanJudgesSizeChangesAgainstTheAppliedSize) {
  const std::vector<PlanCase> cases = {
      {"equal", 50, 50, "50", "", false},
      {"grow", 50, 60, "50", "The server will be restarted to grow the disk", false},
      {"shrink below applied", 50, 40, "50", "A disk can only grow", true},
      {"grown outside", 60, 50, "50", "The disk is larger than the configuration asks", false},
      {"shrink without applied size", 50, 40, "", "The disk is larger than the configuration asks", false},
      {"unreadable applied size", 50, 40, "\"x\"", "The disk is larger than the configuration asks", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    std::map<std::string, std::string> keys;
    // Sets the key only for non-empty values, so the no-applied-size case carries no key at all.
    if (!c.applied.empty()) keys[std::string(kAppliedSizeKey)] = c.applied;
    const auto out = h.plan(kType, state("scsi1", 5, c.priorSize), config(5, c.plannedSize), privateWith(keys));
    if (c.summary.empty()) {
      EXPECT_TRUE(out.diagnostics.empty());
      continue;
    }
    ASSERT_EQ(out.diagnostics.size(), 1u);
    const auto& diag = out.diagnostics.items()[0];
    EXPECT_EQ(diag.summary, c.summary);
    EXPECT_EQ(diag.severity == fw::Severity::kError, c.error);
    // Size changes in every direction stay in-place updates and never force replacement.
    EXPECT_TRUE(out.requires_replace.empty());
  }
  // The texts name the sizes in their order.
  auto out = h.plan(kType, state("scsi1", 5, 50), config(5, 40), privateWith({{"applied_size_gb", "50"}}));
  // rfind with position 0 checks for a prefix, so only the start of the detail is pinned.
  EXPECT_EQ(out.diagnostics.items()[0].detail.rfind(
                "Currently 50 GB, the configuration asks for 40 GB. The platform cannot shrink a disk.\n\nWrite "
                "size_gb = 50 back, or destroy",
                0),
            0u);
  out = h.plan(kType, state("scsi1", 5, 60), config(5, 50), privateWith({{"applied_size_gb", "50"}}));
  EXPECT_EQ(out.diagnostics.items()[0].detail.rfind(
                "Disk scsi1 on server 5 is 60 GB on the platform, the configuration asks for 50 GB: the disk was "
                "grown outside Terraform",
                0),
            0u);
}

// A null prior state plans a create, and a null config plans a destroy.
TEST_F(DiskResourceTest, PlanWarnsAboutRestartsAndDestruction) {
  // A new disk on an existing server restarts it; on a server created in
  // the same apply the plan has nothing to say.
  auto out = h.plan(kType, Value(), config(5, 20));
  ASSERT_EQ(out.diagnostics.size(), 1u);
  EXPECT_EQ(out.diagnostics.items()[0].summary, "Adding the disk will restart the server");
  EXPECT_EQ(out.diagnostics.items()[0].detail,
            "A running server is restarted once to add a disk: server 5 will be stopped and started back up.");
  // With an unknown server_id the server is still being created, so the add restarts nothing and
  // the plan stays silent.
  out = h.plan(kType, Value(), config(Value::Unknown(fw::Type::Number()), Value::Int(20)));
  EXPECT_TRUE(out.diagnostics.empty());

  // Destroy.
  out = h.plan(kType, state("scsi2", 5, 20), Value());
  ASSERT_EQ(out.diagnostics.size(), 1u);
  EXPECT_EQ(out.diagnostics.items()[0].summary,
            "The disk will be destroyed together with its data, and the server shut down");
  EXPECT_EQ(out.diagnostics.items()[0].detail.rfind("Deleting disk scsi2 on server 5 erases", 0), 0u);

  // Another server: replacement with the data-loss warning.
  out = h.plan(kType, state("scsi2", 5, 20), config(7, 30));
  ASSERT_EQ(out.diagnostics.size(), 1u);
  EXPECT_EQ(out.diagnostics.items()[0].summary,
            "The disk will be destroyed together with its data, and an empty one created");
  EXPECT_EQ(out.diagnostics.items()[0].detail.rfind(
                "The configuration moves disk scsi2 from server 5 to server 7. The platform cannot move a disk "
                "between servers: the contents of disk scsi2 are erased irreversibly, server 5 is shut down when its "
                "disk is deleted, and server 7 gets an empty 30 GB disk.\n\nTo keep the data",
                0),
            0u);
  EXPECT_FALSE(out.requires_replace.empty());

  // A server replaced in the same apply.
  out = h.plan(kType, state("scsi2", 5, 20), config(Value::Unknown(fw::Type::Number()), Value::Int(20)));
  ASSERT_EQ(out.diagnostics.size(), 1u);
  EXPECT_NE(out.diagnostics.items()[0].detail.find("Disk scsi2 on server 5 is replaced because the server is "
                                                   "replaced"),
            std::string::npos);
  EXPECT_NE(out.diagnostics.items()[0].detail.find("the new server gets an empty 20 GB disk."), std::string::npos);
}

// Each case sets only ServerID on the plan and prior models, plus an optional "adopted" private
// key. A null prior server_id is exempt only when adopted is set, matching the import rule. A null
// planned server_id never counts as a replacement.
TEST_F(DiskResourceTest, DiskReplacedRules) {
  using ft = fw::types::Int64;
  struct Case {
    std::string name;
    ft planned, prior;
    bool adopted;
    bool want;
  };
  const std::vector<Case> cases = {
      {"planned null", ft::Null(), fw::types::Int64Value(5), false, false},
      {"same", fw::types::Int64Value(5), fw::types::Int64Value(5), false, false},
      {"other", fw::types::Int64Value(6), fw::types::Int64Value(5), false, true},
      {"unknown", ft::Unknown(), fw::types::Int64Value(5), false, true},
      {"adopted null prior", fw::types::Int64Value(6), ft::Null(), true, false},
      {"null prior not adopted", fw::types::Int64Value(6), ft::Null(), false, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    diskModel plan, prior;
    plan.ServerID = c.planned;
    prior.ServerID = c.prior;
    fw::PrivateState priv;
    fw::Diagnostics d;
    if (c.adopted) priv.SetKey("adopted", "true", d);
    EXPECT_EQ(diskReplaced(&priv, plan, prior), c.want);
  }
}

// The schema accepts sizes from 1 to 65536 inclusive. Each bound is checked together with its
// neighbour outside the range.
TEST_F(DiskResourceTest, SchemaRefusesSizesOutOfRange) {
  for (const auto& [size, ok] :
       std::vector<std::pair<int64_t, bool>>{{0, false}, {1, true}, {65536, true}, {65537, false}}) {
    SCOPED_TRACE(size);
    const auto diags = h.engine.ValidateResourceConfig(base::Context::Background(), kType, config(5, size), {});
    EXPECT_EQ(diags.HasError(), !ok);
  }
}

// --- create ---

TEST_F(DiskResourceTest, CreateFindsTheOneNewSlotAndRecordsTheAppliedSize) {
  // The first listing holds only the system disk scsi0, and every later one adds scsi1. The create
  // therefore finds scsi1 as the single new slot.
  int lists = 0;
  routes.On("GET /servers/5/disks", [&](const klapi::HttpRequest&) {
    lists++;
    if (lists == 1) return Reply::Status(200, data("[" + diskJSON("scsi0", 10, true) + "]"));
    return Reply::Status(200, data("[" + diskJSON("scsi0", 10, true) + "," + diskJSON("scsi1", 20) + "]"));
  });
  // The POST returns null data with a succeeded task, so the slot name can only come from the
  // second listing.
  routes.On("POST /servers/5/disks", Reply::Status(202, withTask("null")));
  const Value cfg = config(5, 20);
  const auto planned = h.plan(kType, Value(), cfg);
  const auto applied = h.apply(kType, Value(), planned, cfg);
  ASSERT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].detail;
  EXPECT_TRUE(applied.new_state.Equals(state("scsi1", 5, 20)));
  // After a successful create, the applied size is the size that was sent.
  EXPECT_EQ(privateKey(applied.private_state, "applied_size_gb").value_or(""), "20");
  // Index 1 relies on the request order: the first listing, then the POST.
  const auto post = h.doer->Requests()[1];
  EXPECT_EQ(post.method, "POST");
  EXPECT_EQ(post.body.value_or(""), "{\"size_gb\":20}");
}

// Each case varies the second listing and the task status. "several in string order" expects the
// slots sorted as strings, so scsi10 comes before scsi2. A failed task with a disk in place still
// writes state, at warning severity. A failed task with no new disk writes none.
TEST_F(DiskResourceTest, CreateOutcomesAfterTheTask) {
  struct Case {
    std::string name;
    std::string after;  // the second listing's data disks
    std::string task;
    std::string summary;
    bool stateWritten;
  };
  const std::string sys = diskJSON("scsi0", 10, true);
  const std::vector<Case> cases = {
      {"none", "", "succeeded", "The added disk was not found", false},
      {"several in string order", diskJSON("scsi2", 20) + "," + diskJSON("scsi10", 20), "succeeded",
       "More than one new disk appeared on the server", false},
      {"failed task, disk in place", diskJSON("scsi1", 20), "failed",
       "The task reported a failure, but the disk is in place", true},
      {"failed task, no disk", "", "failed", "The platform did not finish adding the disk", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // The counter restarts for each case, so the first GET of each apply sees only the system
    // disk.
    int lists = 0;
    routes.On("GET /servers/5/disks", [&](const klapi::HttpRequest&) {
      lists++;
      if (lists == 1) return Reply::Status(200, data("[" + sys + "]"));
      return Reply::Status(200, data("[" + sys + (c.after.empty() ? "" : "," + c.after) + "]"));
    });
    routes.On("POST /servers/5/disks", Reply::Status(202, withTask("null", c.task)));
    const Value cfg = config(5, 20);
    const auto planned = h.plan(kType, Value(), cfg);
    const auto applied = h.apply(kType, Value(), planned, cfg);
    // find returns the diagnostic with that summary, or nullptr when there is none.
    const auto* diag = find(applied.diagnostics, c.summary);
    ASSERT_NE(diag, nullptr);
    EXPECT_EQ(applied.new_state.IsNull(), !c.stateWritten);
    if (c.name == "several in string order") {
      EXPECT_EQ(diag->detail.rfind("New slots: scsi10, scsi2. ", 0), 0u) << diag->detail;
      EXPECT_NE(diag->detail.find("terraform import <resource address> 5,<slot name>"), std::string::npos);
    }
    if (c.stateWritten) {
      EXPECT_EQ(diag->severity, fw::Severity::kWarning);
      EXPECT_NE(diag->detail.find("\n\nA new disk scsi1 of 20 GB appeared on server 5 anyway"), std::string::npos);
      EXPECT_TRUE(applied.new_state.Equals(state("scsi1", 5, 20)));
    }
    if (c.name == "failed task, no disk") {
      EXPECT_NE(diag->detail.find("(disk_failed); task ID t1"), std::string::npos);
      EXPECT_NE(diag->detail.find("\n\nThe disk may still have been created: check the server's disk list."),
                std::string::npos);
    }
  }
}

// Each 422 problem code maps to its own summary. server_not_stopped gets the generic "Could not
// add the disk", and every detail still carries the raw code.
TEST_F(DiskResourceTest, CreateRefusalsAreNamedByCode) {
  routes.On("GET /servers/5/disks", Reply::Status(200, data("[]")));
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"resources_managed_by_plan", "On this server type the disks are managed by the plan"},
      {"server_type_not_supported", "The platform does not manage disks of this server here"},
      {"quota_exceeded", "The limit on the number of disks has been reached"},
      {"disk_is_system", "This is the system disk"},
      {"server_not_stopped", "Could not add the disk"},
  };
  const Value cfg = config(5, 20);
  // A single plan is reused for every apply. The routes alone change the outcome.
  const auto planned = h.plan(kType, Value(), cfg);
  for (const auto& [code, summary] : cases) {
    SCOPED_TRACE(code);
    routes.On("POST /servers/5/disks", Reply::Problem(422, code));
    const auto applied = h.apply(kType, Value(), planned, cfg);
    EXPECT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{summary});
    EXPECT_NE(applied.diagnostics.items()[0].detail.find(code), std::string::npos);
    EXPECT_TRUE(applied.new_state.IsNull());
  }
  // A failed first listing stops the create before the POST, with its own summary.
  routes.On("GET /servers/5/disks", Reply::Problem(404, "server_not_found"));
  const auto applied = h.apply(kType, Value(), planned, cfg);
  EXPECT_EQ(errorSummaries(applied.diagnostics),
            std::vector<std::string>{"Could not read the server's disks before adding one"});
}

// --- read ---

TEST_F(DiskResourceTest, ReadConfirmsTheSizeOnlyWhenTwoReadsAgree) {
  routes.On("GET /servers/5/disks/scsi1", Reply::Status(200, data(diskJSON("scsi1", 20))));
  // The same size as the state: confirmed.
  auto out = h.read(kType, state("scsi1", 5, 20));
  ASSERT_FALSE(out.diagnostics.HasError());
  EXPECT_EQ(privateKey(out.private_state, "applied_size_gb").value_or(""), "20");
  // Another size: taken into state, not confirmed.
  out = h.read(kType, state("scsi1", 5, 10));
  EXPECT_TRUE(out.new_state.Attr("size_gb").Equals(Value::Int(20)));
  EXPECT_FALSE(privateKey(out.private_state, "applied_size_gb").has_value());
  // An applied size is never overwritten by a read.
  out = h.read(kType, state("scsi1", 5, 20), privateWith({{"applied_size_gb", "10"}}));
  EXPECT_EQ(privateKey(out.private_state, "applied_size_gb").value_or(""), "10");
  // A record without a size keeps the state's.
  routes.On("GET /servers/5/disks/scsi1", Reply::Status(200, data("{\"id\":\"scsi1\",\"is_system\":false}")));
  out = h.read(kType, state("scsi1", 5, 30));
  EXPECT_TRUE(out.new_state.Attr("size_gb").Equals(Value::Int(30)));
}

// A 404 with disk_not_found or server_not_found drops the resource from state without error. A
// bare not_found instead reports the project as unavailable and keeps the state.
TEST_F(DiskResourceTest, ReadOutcomesByAnswer) {
  struct Case {
    Reply reply;
    bool removed;
    std::string summary;
  };
  const std::vector<Case> cases = {
      {Reply::Problem(404, "disk_not_found"), true, ""},
      {Reply::Problem(404, "server_not_found"), true, ""},
      {Reply::Problem(404, "not_found"), false, "The project is unavailable"},
      {Reply::Problem(400, "bad_request"), false, "Could not read the disk"},
  };
  for (const auto& c : cases) {
    routes.On("GET /servers/5/disks/scsi1", c.reply);
    const auto out = h.read(kType, state("scsi1", 5, 20));
    EXPECT_EQ(out.new_state.IsNull(), c.removed);
    if (c.summary.empty()) {
      EXPECT_FALSE(out.diagnostics.HasError());
    } else {
      EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{c.summary});
    }
  }
}

TEST_F(DiskResourceTest, ImportThenReadFillsTheDisk) {
  // The import ID is "server,slot". The import fills server_id and id and marks the state adopted
  // in private state.
  auto imported = h.engine.ImportResourceState(base::Context::Background(), kType, "5,scsi1", {});
  ASSERT_FALSE(imported.diagnostics.HasError());
  EXPECT_TRUE(imported.state.Attr("server_id").Equals(Value::Int(5)));
  EXPECT_TRUE(imported.state.Attr("id").Equals(Value::String("scsi1")));
  EXPECT_EQ(privateKey(imported.private_state, "adopted").value_or(""), "true");
  // An ID without the server part is refused.
  imported = h.engine.ImportResourceState(base::Context::Background(), kType, "scsi1", {});
  EXPECT_TRUE(imported.diagnostics.HasError());
}

// --- update ---

TEST_F(DiskResourceTest, UpdateGrowsWaitsAndRewritesPrivateKeys) {
  // The first read sees the old 20 GB, and every later read sees the grown 30 GB.
  int reads = 0;
  routes.On("GET /servers/5/disks/scsi1", [&](const klapi::HttpRequest&) {
    reads++;
    return Reply::Status(200, data(diskJSON("scsi1", reads == 1 ? 20 : 30)));
  });
  routes.On("PATCH /servers/5/disks/scsi1", Reply::Status(202, withTask(diskJSON("scsi1", 30))));
  const Value prior = state("scsi1", 5, 20);
  const Value cfg = config(5, 30);
  // The plan starts with adopted set. The apply clears it and rewrites applied_size_gb to 30, with
  // exactly one PATCH.
  const auto planned = h.plan(kType, prior, cfg, privateWith({{"adopted", "true"}, {"applied_size_gb", "20"}}));
  ASSERT_FALSE(planned.diagnostics.HasError());
  const auto applied = h.apply(kType, prior, planned, cfg);
  ASSERT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].detail;
  EXPECT_TRUE(applied.new_state.Equals(state("scsi1", 5, 30)));
  EXPECT_EQ(privateKey(applied.private_state, "applied_size_gb").value_or(""), "30");
  EXPECT_FALSE(privateKey(applied.private_state, "adopted").has_value());
  EXPECT_EQ(countOf("PATCH", "/disks/scsi1"), 1u);
}

TEST_F(DiskResourceTest, UpdateRefusesAShrinkOnThePlatformAndSendsNothingForEqualSizes) {
  // The platform reports 60 GB throughout this test.
  routes.On("GET /servers/5/disks/scsi1", Reply::Status(200, data(diskJSON("scsi1", 60))));
  // Plan 50 against a state of 60 grown outside: the plan only warns, the
  // apply stops before any write.
  const Value prior = state("scsi1", 5, 60);
  // The applied size of 50 matches the config, so the plan only warns. The apply then compares
  // against the state's 60 and refuses before sending any write.
  auto planned = h.plan(kType, prior, config(5, 50), privateWith({{"applied_size_gb", "50"}}));
  ASSERT_FALSE(planned.diagnostics.HasError());
  auto applied = h.apply(kType, prior, planned, config(5, 50));
  EXPECT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{"A disk can only grow"});
  EXPECT_EQ(applied.diagnostics.items()[0].detail,
            "Disk scsi1 on server 5 is 60 GB, the configuration asks for 50 GB. The platform cannot shrink a disk, "
            "and nothing was changed.\n\nWrite size_gb = 60 in the configuration.");
  EXPECT_EQ(countOf("PATCH", "/disks/scsi1"), 0u);

  // Only the time-outs differ: a re-read, no write.
  const Value cfg =
      h.resourceObject(kType, {{"server_id", Value::Int(5)},
                               {"size_gb", Value::Int(60)},
                               {"timeouts", Value::Object(h.resourceType(kType).attributes().at("timeouts"),
                                                          {{"create", Value::Null(fw::Type::String())},
                                                           {"update", Value::String("45m")},
                                                           {"delete", Value::Null(fw::Type::String())}})}});
  // Only the update timeout changes here, and size stays at 60. No private state is passed, so the
  // read during apply, agreeing on 60, is what records the applied size.
  planned = h.plan(kType, prior, cfg);
  ASSERT_FALSE(planned.diagnostics.HasError());
  applied = h.apply(kType, prior, planned, cfg);
  ASSERT_FALSE(applied.diagnostics.HasError());
  EXPECT_EQ(countOf("PATCH", "/disks/scsi1"), 0u);
  EXPECT_EQ(privateKey(applied.private_state, "applied_size_gb").value_or(""), "60");
}

// --- delete ---

TEST_F(DiskResourceTest, DeleteOutcomes) {
  // del answers the DELETE and confirm answers the read that follows it. An empty Reply() is used
  // where the case never reaches that read.
  struct Case {
    std::string name;
    Reply del;
    Reply confirm;
    std::string summary;      // "" for success
    // The default empty prefix makes the detail check at 507 pass for any detail.
    std::string detail = "";  // where set: how the detail begins
  };
  const std::string ok = withTask("{\"deleted\":\"scsi1\",\"server_id\":5}");
  // The confirming read counts a 404 as gone and lets a 503 pass as success. A DELETE answered
  // with server_not_found or disk_not_found also succeeds. Refusal details end with "kalvora API:
  // " and the code.
  const std::vector<Case> cases = {
      {"deleted", Reply::Status(202, ok), Reply::Problem(404, "disk_not_found"), ""},
      {"confirmation read fails", Reply::Status(202, ok), Reply::Problem(503, "service_unavailable"), ""},
      {"server gone", Reply::Problem(404, "server_not_found"), Reply(), ""},
      {"disk gone", Reply::Problem(404, "disk_not_found"), Reply(), ""},
      {"snapshot", Reply::Problem(409, "disk_locked"), Reply(), "A snapshot holds the disk",
       "While a snapshot holds the disk, the platform does not delete it. Remove the snapshot and run terraform apply "
       "again.\n\nkalvora API: disk_locked"},
      {"iso", Reply::Problem(409, "iso_mounted"), Reply(), "An image is inserted in the server's drive",
       "Eject the image and run terraform apply again: with an image inserted the platform does not delete a "
       "disk.\n\nkalvora API: iso_mounted"},
      {"system", Reply::Problem(400, "disk_is_system"), Reply(), "This is the system disk",
       "The system disk is created together with the server and is not deleted separately: its size lives in the "
       "`disk_gb` field of the server itself.\n\nkalvora API: disk_is_system"},
      {"other", Reply::Problem(400, "bad_request"), Reply(), "Could not delete the disk"},
      {"still there", Reply::Status(202, ok), Reply::Status(200, data(diskJSON("scsi1", 20))),
       "The disk did not disappear after deletion"},
      {"failed task", Reply::Status(202, withTask("{}", "failed")), Reply(), "Deleting the disk did not finish"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    routes.On("DELETE /servers/5/disks/scsi1", c.del);
    routes.On("GET /servers/5/disks/scsi1", c.confirm);
    const Value prior = state("scsi1", 5, 20);
    const auto planned = h.plan(kType, prior, Value());
    const auto applied = h.apply(kType, prior, planned, Value());
    if (c.summary.empty()) {
      EXPECT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].summary;
      EXPECT_TRUE(applied.new_state.IsNull());
    } else {
      EXPECT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{c.summary});
      const std::string& detail = applied.diagnostics.items()[0].detail;
      EXPECT_EQ(detail.rfind(c.detail, 0), 0u) << detail;
      // On any delete failure the prior state stays in place.
      EXPECT_FALSE(applied.new_state.IsNull());
    }
  }
}

TEST_F(DiskResourceTest, AStopRequestRewritesTheErrors) {
  routes.On("GET /servers/5/disks", Reply::Status(200, data("[]")));
  // The POST never answers, and the context is cancelled before apply begins. The error therefore
  // comes out as the interruption summary rather than a transport failure.
  routes.On("POST /servers/5/disks", Reply::Hang());
  const Value cfg = config(5, 20);
  const auto planned = h.plan(kType, Value(), cfg);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  const auto applied = h.apply(kType, Value(), planned, cfg, ctx);
  EXPECT_EQ(errorSummaries(applied.diagnostics),
            std::vector<std::string>{"Terraform was interrupted before the platform finished"});
}

// A default record has no size, so an unknown planned size becomes null. A record size of 0 keeps
// the model's 40. The server id always comes from the argument, here 9. appliedSizeValue gives
// "40" for a known size and "" for a null one, and "" removes the key.
TEST(DiskHelpers, ApplyDiskKeepsAPlannedSizeWhenTheRecordHasNone) {
  diskModel m;
  m.SizeGB = fw::types::Int64::Unknown();
  klapi::Disk d;
  d.Id = "scsi3";
  applyDisk(m, d, 9);
  EXPECT_TRUE(m.SizeGB.IsNull());
  EXPECT_EQ(m.ServerID.ValueInt64(), 9);
  m.SizeGB = fw::types::Int64Value(40);
  d.SizeGb = 0;
  applyDisk(m, d, 9);
  EXPECT_EQ(m.SizeGB.ValueInt64(), 40);
  EXPECT_EQ(appliedSizeValue(m), "40");
  m.SizeGB = fw::types::Int64::Null();
  EXPECT_EQ(appliedSizeValue(m), "");
}

}  // namespace
}  // namespace provider
