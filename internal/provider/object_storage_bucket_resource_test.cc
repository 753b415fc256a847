/*
 * Tests the bucket resource through ProviderHarness, with HTTP replies scripted by
 * ScriptedStorage. Cases cover both name rules (schema validation and the stricter create check at
 * plan time), Object Lock refusals in update plans, a create followed by an empty plan, create
 * failures with and without a read-back, read and delete outcomes by API code, and import of a
 * dotted name followed by a read. Each case checks the error summaries and part of the detail
 * text. It also checks whether state is kept or cleared and, where it matters, how many requests
 * were sent.
 */
#include "internal/provider/object_storage_bucket_resource.h"

#include <gtest/gtest.h>

#include "internal/provider/object_storage_test_util.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

const std::string kType = "kalvora_object_storage_bucket";
const std::string kBuckets = "/object-storage/buckets";

// Builds a bucket record as the API returns it. created is inserted raw, so passing "null" gives a
// JSON null. objects and size_bytes are fields the model does not hold. bucketJSON("logs", true,
// "enabled") has object_lock true and versioning enabled.
std::string bucketJSON(const std::string& name, bool lock = false, const std::string& versioning = "off",
                       const std::string& created = "\"2026-01-02T03:04:05.678+01:00\"") {
  return R"({"name":")" + name + R"(","object_lock":)" + (lock ? "true" : "false") + R"(,"versioning":")" + versioning +
         R"(","created_at":)" + created + R"(,"objects":0,"size_bytes":0})";
}

class BucketTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.configure().HasError()); }

  // If lock is left out, object_lock is null in the configuration, so the schema default false is
  // planned.
  Value config(const std::string& name, std::optional<bool> lock = std::nullopt) {
    return h.resourceObject(kType, {{"name", Value::String(name)},
                                    {"object_lock", lock ? Value::Bool(*lock) : Value::Null(fw::Type::Bool())}});
  }
  // Builds a prior state as after a read. A null lock stands for a bucket imported but not yet
  // read.
  Value state(const std::string& name, Value lock) {
    return h.resourceObject(kType, {{"id", Value::String(name)},
                                    {"name", Value::String(name)},
                                    {"object_lock", std::move(lock)},
                                    {"versioning", Value::String("off")},
                                    {"created_at", Value::String("2026-01-02T03:04:05+01:00")}});
  }

  ProviderHarness h;
  ScriptedStorage s{h};
};

TEST_F(BucketTest, NewNamesFollowTheStricterCreateRule) {
  struct Case {
    std::string name;
    bool refused;
  };
  // The cases sit on the edges of the create rule: 3 and 63 characters pass, 2 and 64 fail, a
  // leading hyphen fails, and a dot fails only at create.
  const Case cases[] = {
      {"logs-2026", false},          {"abc", false}, {"logs.example", true},  // passes the schema, not the create rule
      {std::string(64, 'a'), true},                                           // matches the create pattern, too long
      {std::string(63, 'a'), false}, {"ab", true},   {"-abc", true},
  };
  for (const auto& c : cases) {
    // With no prior state, each name is planned as a new bucket.
    const auto planned = h.plan(kType, Value(), config(c.name));
    const auto* d = find(planned.diagnostics, "A new bucket cannot have this name");
    EXPECT_EQ(d != nullptr, c.refused) << c.name;
    if (d) {
      ASSERT_TRUE(d->path.has_value());
      EXPECT_EQ(d->path->String(), "name");
      // The detail ends with the name and a period, and the destroy hint follows after a blank
      // line.
      EXPECT_NE(d->detail.find("(no dots). Got " + c.name + ".\n\nIf this stops terraform destroy"), std::string::npos);
      EXPECT_NE(d->detail.find("remove the bucket from the configuration"), std::string::npos);
    }
  }
  // The schema still takes dotted names (existing buckets); a name with a
  // capital is refused there already.
  EXPECT_FALSE(h.engine.ValidateResourceConfig(base::Context::Background(), kType, config("a.b.c"), {}).HasError());
  // A capital letter fails the schema pattern, so it is caught at validation, before any plan.
  auto d = h.engine.ValidateResourceConfig(base::Context::Background(), kType, config("Logs"), {});
  ASSERT_TRUE(d.HasError());
  EXPECT_NE(d.items()[0].detail.find("must be 3 to 63 characters: lowercase letters, digits, dots and hyphens"),
            std::string::npos);
}

TEST_F(BucketTest, ObjectLockChangesAreRefusedOnlyForTheSameBucket) {
  struct Case {
    const char* name;
    Value prior;
    std::string planName;
    std::optional<bool> planLock;
    std::string summary;  // empty: no refusal
  };
  // Refusals apply only when the name stays the same and both values are known. A rename plans a
  // new bucket, and a null prior after import is not compared.
  const std::vector<Case> cases = {
      {"switch off", state("logs", Value::Bool(true)), "logs", false, "Object Lock cannot be switched off"},
      {"left out means false", state("logs", Value::Bool(true)), "logs", std::nullopt,
       "Object Lock cannot be switched off"},
      {"switch on", state("logs", Value::Bool(false)), "logs", true, "Object Lock is not changed by Terraform"},
      {"unchanged", state("logs", Value::Bool(true)), "logs", true, ""},
      {"renamed together", state("logs", Value::Bool(true)), "logs.new", false, ""},
      {"imported, not read yet", state("logs", Value::Null(fw::Type::Bool())), "logs", true, ""},
  };
  for (const auto& c : cases) {
    const auto planned = h.plan(kType, c.prior, config(c.planName, c.planLock));
    const auto errs = errorSummaries(planned.diagnostics);
    if (c.summary.empty()) {
      EXPECT_TRUE(errs.empty()) << c.name;
      continue;
    }
    ASSERT_EQ(errs, std::vector<std::string>{c.summary}) << c.name;
    const auto& d = planned.diagnostics.items()[0];
    // Both refusals point at object_lock and end with the configuration advice followed by the
    // destroy hint.
    EXPECT_EQ(d.path->String(), "object_lock");
    EXPECT_NE(d.detail.find("object_lock = true in the configuration.\n\nIf this stops terraform destroy"),
              std::string::npos)
        << c.name;
  }
  // A rename with dots reaches the platform: the create rule is for new buckets.
  const auto renamed = h.plan(kType, state("logs", Value::Bool(false)), config("logs.new"));
  // A replacement plan with a dotted name carries no error and only name forces the replacement.
  // Planning sends no request.
  EXPECT_TRUE(errorSummaries(renamed.diagnostics).empty());
  ASSERT_EQ(renamed.requires_replace.size(), 1u);
  EXPECT_EQ(renamed.requires_replace[0].String(), "name");
  EXPECT_EQ(s.log().size(), 0u);
}

TEST_F(BucketTest, CreateThenAnEmptyPlan) {
  const Value cfg = config("logs", true);
  const auto planned = h.plan(kType, Value(), cfg);
  ASSERT_FALSE(planned.diagnostics.HasError());
  // The POST answer reports versioning enabled, a value only the API sets.
  s.on("POST " + kBuckets, Reply::Status(201, data(bucketJSON("logs", true, "enabled"))));
  const auto applied = h.apply(kType, Value(), planned, cfg);
  ASSERT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].detail;
  const auto req = h.doer->Last();
  // The body holds only name and object_lock.
  EXPECT_EQ(req.body.value_or(""), R"({"name":"logs","object_lock":true})");
  EXPECT_TRUE(applied.new_state.Attr("id").Equals(Value::String("logs")));
  EXPECT_TRUE(applied.new_state.Attr("versioning").Equals(Value::String("enabled")));
  // The API time has fractional seconds, and state holds it without them.
  EXPECT_TRUE(applied.new_state.Attr("created_at").Equals(Value::String("2026-01-02T03:04:05+01:00")));

  // The read answer carries an empty versioning text.
  s.on("GET " + kBuckets + "/logs", Reply::Status(200, data(bucketJSON("logs", true, ""))));
  const auto read = h.read(kType, applied.new_state, applied.private_state);
  ASSERT_FALSE(read.diagnostics.HasError());
  EXPECT_TRUE(read.new_state.Attr("versioning").IsNull());  // an empty text is null
  const auto again = h.plan(kType, read.new_state, cfg, read.private_state);
  // The plan after the read has no change, even though versioning became null.
  EXPECT_TRUE(again.planned_state.Equals(read.new_state));
}

TEST_F(BucketTest, CreateFailures) {
  const Value cfg = config("logs");
  const auto planned = h.plan(kType, Value(), cfg);
  struct Case {
    const char* name;
    Reply create;
    std::optional<Reply> readBack;  // nullopt: no read-back expected
    std::string summary;            // empty: a warning and a state
    std::string detailPart;
  };
  // A known 409 code gets its own text with no read-back, while an unlisted 409 gets the generic
  // summary. A 503 reads the bucket back: if found, the apply gives a warning and state; if not,
  // it gives the create error.
  const std::vector<Case> cases = {
      {"name taken", Reply::Problem(409, "bucket_name_taken"), std::nullopt, "The bucket name is taken",
       "Bucket names are unique across the whole storage, and logs belongs to another client. Choose another "
       "name.\n\nkalvora API: bucket_name_taken"},
      {"already ours", Reply::Problem(409, "bucket_already_owned"), std::nullopt,
       "The bucket already exists in this project",
       "The project already has a bucket named logs. Take it under Terraform instead of creating it:\nterraform "
       "import <resource address> logs\n(tofu import in OpenTofu)\n\nkalvora API: bucket_already_owned"},
      {"409 unlisted: no read-back", Reply::Problem(409, "bucket_limit_reached"), std::nullopt,
       "Could not create the bucket", "bucket_limit_reached"},
      {"503, the bucket exists", Reply::Problem(503, "service_unavailable"),
       Reply::Status(200, data(bucketJSON("logs"))), "",
       "The answer to creating logs was lost or was an error, but the bucket exists in the project, so Terraform now "
       "manages it.\n\nkalvora API: service_unavailable"},
      {"503, the read-back fails too", Reply::Problem(503, "service_unavailable"),
       Reply::Problem(404, "bucket_not_found"), "Could not create the bucket", "service_unavailable"},
  };
  for (const auto& c : cases) {
    s.clear("POST " + kBuckets);
    s.clear("GET " + kBuckets + "/logs");
    s.on("POST " + kBuckets, c.create);
    if (c.readBack) s.on("GET " + kBuckets + "/logs", *c.readBack);
    // Counts accumulate across cases, so the difference isolates this apply.
    const int readsBefore = s.count("GET " + kBuckets + "/logs");
    const auto applied = h.apply(kType, Value(), planned, cfg);
    // A read-back is expected only in the 503 cases.
    EXPECT_EQ(s.count("GET " + kBuckets + "/logs") - readsBefore, c.readBack ? 1 : 0) << c.name;
    if (c.summary.empty()) {
      EXPECT_FALSE(applied.diagnostics.HasError()) << c.name;
      const auto* w = find(applied.diagnostics, "The bucket was created although the platform answered with an error");
      ASSERT_NE(w, nullptr) << c.name;
      EXPECT_EQ(w->severity, fw::Severity::kWarning);
      EXPECT_NE(w->detail.find(c.detailPart), std::string::npos) << w->detail;
      // The read-back record becomes the state, created_at included.
      EXPECT_TRUE(applied.new_state.Attr("id").Equals(Value::String("logs")));
      EXPECT_TRUE(applied.new_state.Attr("created_at").IsKnown());
      continue;
    }
    ASSERT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{c.summary}) << c.name;
    EXPECT_NE(applied.diagnostics.items()[0].detail.find(c.detailPart), std::string::npos)
        << applied.diagnostics.items()[0].detail;
    // The detail never quotes the read-back's bucket_not_found.
    EXPECT_EQ(applied.diagnostics.items()[0].detail.find("bucket_not_found"), std::string::npos) << c.name;
    EXPECT_TRUE(applied.new_state.IsNull()) << c.name;
  }
}

TEST_F(BucketTest, ReadAndDeleteByTheirCodes) {
  const Value st = state("logs", Value::Bool(false));
  struct ReadCase {
    Reply reply;
    bool removed;
    std::string summary;
  };
  // bucket_not_found drops the bucket from state with no error. A plain not_found blames the
  // project, and other codes get the generic read summary while state is kept.
  const std::vector<ReadCase> reads = {
      {Reply::Problem(404, "bucket_not_found"), true, ""},
      {Reply::Problem(404, "not_found"), false, "The project is unavailable"},
      {Reply::Problem(403, "forbidden"), false, "Could not read the bucket"},
  };
  for (const auto& c : reads) {
    s.clear("GET " + kBuckets + "/logs");
    s.on("GET " + kBuckets + "/logs", c.reply);
    const auto out = h.read(kType, st);
    EXPECT_EQ(out.new_state.IsNull(), c.removed);
    EXPECT_EQ(errorSummaries(out.diagnostics),
              c.summary.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.summary});
  }

  struct DeleteCase {
    Reply reply;
    std::string summary;
    std::string detailStart;
  };
  const std::vector<DeleteCase> deletes = {
      {Reply::Status(200, data(R"({"deleted":true})")), "", ""},
      {Reply::Problem(404, "bucket_not_found"), "", ""},
      {Reply::Problem(409, "bucket_not_empty"), "The bucket is not empty",
       "The platform deletes only an empty bucket and does not delete objects for you. Empty logs over S3 - objects, "
       "old versions and delete markers - and run the destroy again. Objects under Object Lock retention cannot be "
       "deleted before it ends.\n\nkalvora API: bucket_not_empty"},
      {Reply::Problem(409, "bucket_has_service_accounts"), "The bucket still has service accounts",
       "Service accounts limited to logs must be deleted first. A kalvora_object_storage_service_account that "
       "references this bucket is destroyed before it by Terraform; one made outside this configuration is deleted "
       "in the client area or over the API.\n\nkalvora API: bucket_has_service_accounts"},
      {Reply::Problem(403, "forbidden"), "Could not delete the bucket", "kalvora API: forbidden"},
  };
  // One destroy plan is reused for every delete reply.
  const auto planned = h.plan(kType, st, Value());
  for (const auto& c : deletes) {
    s.clear("DELETE " + kBuckets + "/logs");
    s.on("DELETE " + kBuckets + "/logs", c.reply);
    const auto out = h.apply(kType, st, planned, Value());
    if (c.summary.empty()) {
      EXPECT_FALSE(out.diagnostics.HasError());
      EXPECT_TRUE(out.new_state.IsNull());
      continue;
    }
    ASSERT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{c.summary});
    EXPECT_EQ(out.diagnostics.items()[0].detail.rfind(c.detailStart, 0), 0u) << out.diagnostics.items()[0].detail;
    // A failed delete leaves the bucket in state.
    EXPECT_FALSE(out.new_state.IsNull());
  }
}

TEST_F(BucketTest, ImportThenReadFillsTheRest) {
  // The dotted name passes the import check, which uses the schema pattern.
  auto imported = h.engine.ImportResourceState(base::Context::Background(), kType, "old.dotted.name", {});
  ASSERT_FALSE(imported.diagnostics.HasError());
  s.on("GET " + kBuckets + "/old.dotted.name",
       Reply::Status(200, data(bucketJSON("old.dotted.name", true, "enabled", "null"))));
  const auto read = h.read(kType, imported.state, imported.private_state);
  ASSERT_FALSE(read.diagnostics.HasError());
  EXPECT_TRUE(read.new_state.Attr("object_lock").Equals(Value::Bool(true)));
  // A JSON null time becomes a null value in state.
  EXPECT_TRUE(read.new_state.Attr("created_at").IsNull());
  // The configuration must say object_lock = true; then nothing changes.
  const auto planned = h.plan(kType, read.new_state, config("old.dotted.name", true), read.private_state);
  EXPECT_FALSE(planned.diagnostics.HasError());
  EXPECT_TRUE(planned.planned_state.Equals(read.new_state));
}

}  // namespace
}  // namespace provider
