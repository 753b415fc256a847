/*
 * Drives the access key resource through ProviderHarness, which plans, applies, reads and imports
 * it, while ScriptedStorage answers each "METHOD path" request with the replies registered for it
 * and keeps a log and per-request counts. Replies registered for the same request are served in
 * the order they were registered. The tests pin the create path: one listing, a POST without a
 * body, the returned secret kept in state, and on an uncertain answer a second listing compared
 * with the first. Reads and imports never take the secret from the API. The last two tests check
 * the object storage lock across threads.
 */
#include "internal/provider/object_storage_access_key_resource.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/provider/object_storage_common.h"
#include "internal/provider/object_storage_test_util.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

const std::string kKeyType = "kalvora_object_storage_access_key";
// Requests appear in the storage log as the method, a space and a path under this prefix, for
// example "GET /object-storage/access-keys".
const std::string kKeys = "/object-storage/access-keys";

// Builds a listing body of active keys in the given order: keyList({"A","B"}) yields
// [{"access_key_id":"A","active":true},{"access_key_id":"B","active":true}] before it goes through
// data(). An empty vector yields [].
std::string keyList(const std::vector<std::string>& ids) {
  std::string out = "[";
  for (size_t i = 0; i < ids.size(); i++) {
    if (i) out += ',';
    out += R"({"access_key_id":")";
    out += ids[i];
    out += R"(","active":true})";
  }
  out += ']';
  return provider::testing::data(out);
}

class AccessKeyTest : public ::testing::Test {
 protected:
  // ASSERT in SetUp stops the test before its body if the provider cannot be configured.
  void SetUp() override { ASSERT_FALSE(h.configure().HasError()); }
  // Every test here plans the key from an object with no attribute set.
  Value config() { return h.resourceObject(kKeyType, {}); }

  // Declared before s, so it is constructed first and s can be built with it, because members are
  // constructed in declaration order.
  ProviderHarness h;
  ScriptedStorage s{h};
};

TEST_F(AccessKeyTest, CreateKeepsTheSecretAndReadsNeverTouchIt) {
  const auto planned = h.plan(kKeyType, Value(), config());
  ASSERT_FALSE(planned.diagnostics.HasError());
  // The create lists the keys before it posts, so this listing must be answered even on the
  // success path.
  s.on("GET " + kKeys, Reply::Status(200, keyList({"OLDKEY0000000000"})));
  s.on("POST " + kKeys,
       Reply::Status(201, data(R"({"access_key_id":"NEWKEY0000000000","active":true,"secret_key":"s3cr3t"})")));
  const auto applied = h.apply(kKeyType, Value(), planned, config());
  ASSERT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].detail;
  // On success there is exactly one listing and one POST; a second listing is taken only when the
  // outcome is uncertain.
  EXPECT_EQ(s.log(), (std::vector<std::string>{"GET " + kKeys, "POST " + kKeys}));
  EXPECT_FALSE(h.doer->Last().body.has_value());  // a POST without a body
  // The id comes from access_key_id in the POST answer.
  EXPECT_TRUE(applied.new_state.Attr("id").Equals(Value::String("NEWKEY0000000000")));
  EXPECT_TRUE(applied.new_state.Attr("secret_access_key").Equals(Value::String("s3cr3t")));

  // This answer has active false and no secret_key. The read must therefore take active from the
  // API and keep the secret from the prior state.
  s.on("GET " + kKeys + "/NEWKEY0000000000",
       Reply::Status(200, data(R"({"access_key_id":"NEWKEY0000000000","active":false})")));
  const auto read = h.read(kKeyType, applied.new_state);
  ASSERT_FALSE(read.diagnostics.HasError());
  EXPECT_TRUE(read.new_state.Attr("active").Equals(Value::Bool(false)));
  EXPECT_TRUE(read.new_state.Attr("secret_access_key").Equals(Value::String("s3cr3t")));
  const auto again = h.plan(kKeyType, read.new_state, config());
  // Right after the read, the plan must propose no change, neither for active nor for the kept
  // secret.
  EXPECT_TRUE(again.planned_state.Equals(read.new_state));

  // After an import the secret stays null.
  auto imported = h.engine.ImportResourceState(base::Context::Background(), kKeyType, "NEWKEY0000000000", {});
  ASSERT_FALSE(imported.diagnostics.HasError());
  const auto readImported = h.read(kKeyType, imported.state, imported.private_state);
  // An imported state never had a secret, and reads never fill it from the API, so it stays null.
  // The reply registered above also answers this read.
  EXPECT_TRUE(readImported.new_state.Attr("secret_access_key").IsNull());
  EXPECT_TRUE(readImported.new_state.Attr("access_key_id").Equals(Value::String("NEWKEY0000000000")));
}

TEST_F(AccessKeyTest, AnUncertainCreateComparesTheListings) {
  const auto planned = h.plan(kKeyType, Value(), config());
  struct Case {
    const char* name;
    Reply create;
    std::optional<Reply> after;  // nullopt: no second listing expected
    std::string summary;
    std::string detailPart;
  };
  // Each case starts from the same one-key listing. A 409 is a definite refusal, so no second
  // listing is taken. After a 502, the second listing decides the message: it names only ids
  // missing from the first listing, in listing order. A failing second listing gets its own text.
  const std::vector<Case> cases = {
      {"refused with a 4xx", Reply::Problem(409, "access_key_limit"), std::nullopt,
       "Could not create the S3 access key", "kalvora API: access_key_limit"},
      {"502, no new key", Reply::Problem(502, "bad_gateway"), Reply::Status(200, keyList({"OLDKEY0000000000"})),
       "Could not create the S3 access key",
       "No new key appeared, so nothing was created. Apply again.\n\nkalvora API"},
      {"502, new keys", Reply::Problem(502, "bad_gateway"),
       Reply::Status(200, keyList({"NEWA000000000000", "OLDKEY0000000000", "NEWB000000000000"})),
       "The outcome of creating the S3 access key is unknown",
       "a new key appeared in the project: NEWA000000000000, NEWB000000000000. It may be the key of this run"},
      {"502, the second listing fails", Reply::Problem(502, "bad_gateway"), Reply::Problem(403, "forbidden"),
       "Could not create the S3 access key", "The outcome is unknown, and the keys could not be listed to check it."},
  };
  for (const auto& c : cases) {
    // Replies are cleared per case, so leftovers from an earlier case cannot answer this one.
    s.clear("GET " + kKeys);
    s.clear("POST " + kKeys);
    s.on("GET " + kKeys, Reply::Status(200, keyList({"OLDKEY0000000000"})));
    // Registered after the first listing, so it answers the second GET of the same apply.
    if (c.after) s.on("GET " + kKeys, *c.after);
    s.on("POST " + kKeys, c.create);
    // Counts accumulate over the whole test, so the difference measures this apply alone.
    const int listsBefore = s.count("GET " + kKeys);
    const auto applied = h.apply(kKeyType, Value(), planned, config());
    EXPECT_EQ(s.count("GET " + kKeys) - listsBefore, c.after ? 2 : 1) << c.name;
    ASSERT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{c.summary}) << c.name;
    EXPECT_NE(applied.diagnostics.items()[0].detail.find(c.detailPart), std::string::npos)
        << applied.diagnostics.items()[0].detail;
    // No case writes state, not even when a new key appeared, since that key may come from another
    // run.
    EXPECT_TRUE(applied.new_state.IsNull()) << c.name;
  }
}

TEST_F(AccessKeyTest, TheUncertainDetailNamesTheFirstNewKeyToImport) {
  const auto planned = h.plan(kKeyType, Value(), config());
  // The project starts with no keys and then two appear. The import command in the detail must
  // name only the first, and the API message comes last after a blank line.
  s.on("GET " + kKeys, Reply::Status(200, keyList({})));
  s.on("GET " + kKeys, Reply::Status(200, keyList({"NEWA000000000000", "NEWB000000000000"})));
  s.on("POST " + kKeys, Reply::Problem(502, "bad_gateway"));
  const auto applied = h.apply(kKeyType, Value(), planned, config());
  const auto* d = find(applied.diagnostics, "The outcome of creating the S3 access key is unknown");
  ASSERT_NE(d, nullptr);
  const std::string tail =
      "Nothing was put into state, so Terraform will not delete it.\n\nIf the key is yours, take it under Terraform "
      "(its secret is shown by the API action POST "
      "/v1/object-storage/access-keys/{access_key_id}/actions/reveal-secret):\nterraform import <resource address> "
      "NEWA000000000000\n(tofu import in OpenTofu)\nIf it is not yours, do nothing: the next apply creates a new key "
      "for this resource.\n\nkalvora API: bad_gateway";
  EXPECT_NE(d->detail.find(tail), std::string::npos) << d->detail;
}

TEST_F(AccessKeyTest, ListingBeforeAndDeleteFailures) {
  const auto planned = h.plan(kKeyType, Value(), config());
  // A plain not_found on the listing is reported as the project being unavailable, not as a
  // missing key.
  s.on("GET " + kKeys, Reply::Problem(404, "not_found"));
  auto applied = h.apply(kKeyType, Value(), planned, config());
  EXPECT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{"The project is unavailable"});
  s.clear("GET " + kKeys);
  s.on("GET " + kKeys, Reply::Problem(403, "forbidden"));
  applied = h.apply(kKeyType, Value(), planned, config());
  EXPECT_EQ(errorSummaries(applied.diagnostics),
            std::vector<std::string>{"Could not read the S3 access keys before creating one"});
  // Neither failed listing led to a POST: the create stops when it cannot take the first listing.
  EXPECT_EQ(s.count("POST " + kKeys), 0);

  const Value st = h.resourceObject(kKeyType, {{"id", Value::String("KEY0000000000000")},
                                               {"access_key_id", Value::String("KEY0000000000000")},
                                               {"active", Value::Bool(true)},
                                               {"secret_access_key", Value::String("x")}});
  // A null configuration plans a destroy of st, and the same plan is reused for every delete
  // reply.
  const auto destroy = h.plan(kKeyType, st, Value());
  struct Case {
    Reply reply;
    std::string summary;
    std::string detailStart = "";
  };
  // A 200 and a 404 with the key's own not-found code both count as deleted. The 409 for the last
  // key explains rotation, and other codes get a generic summary with the API code.
  const std::vector<Case> cases = {
      {Reply::Status(200, data("{}")), ""},
      {Reply::Problem(404, "object_storage_access_key_not_found"), ""},
      {Reply::Problem(409, "object_storage_last_access_key"), "The last S3 access key cannot be deleted",
       "A project keeps at least one active S3 access key. To rotate this key, create the new one first: lifecycle "
       "{ create_before_destroy = true } on this resource, or a second key resource applied before this one is "
       "removed. Nothing was deleted.\n\nkalvora API: object_storage_last_access_key"},
      {Reply::Problem(403, "forbidden"), "Could not delete the S3 access key", "kalvora API: forbidden"},
  };
  for (const auto& c : cases) {
    s.clear("DELETE " + kKeys + "/KEY0000000000000");
    s.on("DELETE " + kKeys + "/KEY0000000000000", c.reply);
    const auto out = h.apply(kKeyType, st, destroy, Value());
    EXPECT_EQ(errorSummaries(out.diagnostics),
              c.summary.empty() ? std::vector<std::string>{} : std::vector<std::string>{c.summary});
    // State is cleared exactly when the delete succeeded; after an error the key stays in state.
    EXPECT_EQ(out.new_state.IsNull(), c.summary.empty());
    if (!c.summary.empty()) {
      // rfind with position 0 checks that the detail starts with detailStart.
      EXPECT_EQ(out.diagnostics.items()[0].detail.rfind(c.detailStart, 0), 0u) << out.diagnostics.items()[0].detail;
    }
  }
  s.on("GET " + kKeys + "/KEY0000000000000", Reply::Problem(404, "object_storage_access_key_not_found"));
  // A read that finds the key gone removes it from state.
  EXPECT_TRUE(h.read(kKeyType, st).new_state.IsNull());
}

}  // namespace
}  // namespace provider

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

// A stop request during a create: the error is rewritten, nothing is put
// into state, and the lock is released for the next write.
TEST(ObjectStorageInterrupt, ACancelledCreateIsExplainedAndReleasesTheLock) {
  ProviderHarness h;
  ASSERT_FALSE(h.configure().HasError());
  ScriptedStorage s(h);
  // The listing never answers on its own, so the apply stays inside the create until the context
  // is cancelled.
  s.on("GET /object-storage/access-keys", Reply::Hang());
  const Value cfg = h.resourceObject(kKeyType, {});
  const auto planned = h.plan(kKeyType, Value(), cfg);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // Cancels only once the listing has been requested, so the stop lands inside the create and not
  // before it.
  std::thread stopper([&] {
    while (s.count("GET /object-storage/access-keys") == 0) std::this_thread::yield();
    cancel();
  });
  const auto applied = h.apply(kKeyType, Value(), planned, cfg, ctx);
  stopper.join();
  EXPECT_EQ(errorSummaries(applied.diagnostics),
            std::vector<std::string>{"Terraform was interrupted before the platform finished"});
  EXPECT_TRUE(applied.new_state.IsNull());
  // The stop came before the POST, so no key was created.
  EXPECT_EQ(s.count("POST /object-storage/access-keys"), 0);
  auto again = lockObjectStorage();  // would block forever if the create had kept it
  EXPECT_TRUE(again.owns_lock());
}

}  // namespace
}  // namespace provider

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

// No other object storage write of this process runs between the two
// listings of an access key create: a bucket create waits for it.
TEST(ObjectStorageInterrupt, AnAccessKeyCreateHoldsTheLockOverItsListings) {
  ProviderHarness h;
  ASSERT_FALSE(h.configure().HasError());
  ScriptedStorage s(h);
  // With an empty project and a POST that does not answer, the key create stays between its
  // listings until it is cancelled.
  s.on("GET /object-storage/access-keys", Reply::Status(200, data("[]")));
  s.on("POST /object-storage/access-keys", Reply::Hang());
  s.on("POST /object-storage/buckets",
       Reply::Status(201, data(R"({"name":"logs","object_lock":false,"versioning":"off","created_at":null})")));
  const Value keyCfg = h.resourceObject(kKeyType, {});
  const auto keyPlan = h.plan(kKeyType, Value(), keyCfg);
  const Value bucketCfg = h.resourceObject("kalvora_object_storage_bucket", {{"name", Value::String("logs")}});
  const auto bucketPlan = h.plan("kalvora_object_storage_bucket", Value(), bucketCfg);

  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The init-capture copies ctx into the thread, so cancelling below ends this apply.
  std::thread key([&, ctx = ctx] { h.apply(kKeyType, Value(), keyPlan, keyCfg, ctx); });
  while (s.count("POST /object-storage/access-keys") == 0) std::this_thread::yield();
  // Atomic because the bucket thread writes it while the main thread reads it.
  std::atomic<bool> bucketDone{false};
  std::thread bucket([&] {
    h.apply("kalvora_object_storage_bucket", Value(), bucketPlan, bucketCfg);
    bucketDone = true;
  });
  // Gives the bucket thread time to reach the lock; had it not waited, its POST would show in the
  // checks below.
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(s.count("POST /object-storage/buckets"), 0);  // waiting for the lock
  EXPECT_FALSE(bucketDone.load());
  // Ends the hanging POST. The key create then returns and frees the lock, and the bucket create
  // can send its POST.
  cancel();
  key.join();
  bucket.join();
  const auto log = s.log();
  ASSERT_FALSE(log.empty());
  // The bucket POST comes after every request of the key create.
  EXPECT_EQ(log.back(), "POST /object-storage/buckets");
}

}  // namespace
}  // namespace provider
