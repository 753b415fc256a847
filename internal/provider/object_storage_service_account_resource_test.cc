/*
 * Exercises the service account resource through ProviderHarness, with scripted answers on the
 * service-accounts endpoints. The tests cover create taking the secret once, each create failure
 * path with its read-back, and filling an access level in place after import. They also cover
 * replacement on name and bucket changes, name validation, and how read and delete treat platform
 * codes. Each case clears its endpoint replies before adding new ones, so no answer leaks from an
 * earlier case.
 */
#include "internal/provider/object_storage_service_account_resource.h"

#include <gtest/gtest.h>

#include "internal/provider/object_storage_test_util.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

const std::string kAcctType = "kalvora_object_storage_service_account";
const std::string kAccts = "/object-storage/service-accounts";

// access is inserted as raw JSON, so "null" yields an answer that names no level. extra is spliced
// into the object, for example a secret_key.
std::string acctJSON(const std::string& access, const std::string& extra = "") {
  return R"({"name":"app","bucket":"logs","access":)" + access +
         R"(,"access_key_id":"SAKEY00000000000","created_at":"2026-02-03T04:05:06Z")" + extra + "}";
}

class ServiceAccountTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.configure().HasError()); }
  Value config(const std::string& name, const std::string& bucket, const std::string& access) {
    return h.resourceObject(
        kAcctType,
        {{"name", Value::String(name)}, {"bucket", Value::String(bucket)}, {"access", Value::String(access)}});
  }
  // A state as import leaves it: null secret, with access given as a Value so a test can pass a
  // null level.
  Value state(Value access) {
    return h.resourceObject(kAcctType, {{"id", Value::String("app")},
                                        {"name", Value::String("app")},
                                        {"bucket", Value::String("logs")},
                                        {"access", std::move(access)},
                                        {"access_key_id", Value::String("SAKEY00000000000")},
                                        {"secret_access_key", Value::Null(fw::Type::String())},
                                        {"created_at", Value::String("2026-02-03T04:05:06Z")}});
  }

  ProviderHarness h;
  ScriptedStorage s{h};
};

// The secret comes only from the POST answer. The later GET carries none, yet read keeps it, and a
// plan from the read state shows no difference.
TEST_F(ServiceAccountTest, CreateTakesTheSecretOnce) {
  const Value cfg = config("app", "logs", "read");
  const auto planned = h.plan(kAcctType, Value(), cfg);
  ASSERT_FALSE(planned.diagnostics.HasError());
  s.on("POST " + kAccts, Reply::Status(201, data(acctJSON("\"read\"", R"(,"secret_key":"s3cr3t")"))));
  const auto applied = h.apply(kAcctType, Value(), planned, cfg);
  ASSERT_FALSE(applied.diagnostics.HasError());
  // The request body lists its keys in alphabetical order.
  EXPECT_EQ(h.doer->Last().body.value_or(""), R"({"access":"read","bucket":"logs","name":"app"})");
  EXPECT_TRUE(applied.new_state.Attr("secret_access_key").Equals(Value::String("s3cr3t")));
  EXPECT_TRUE(applied.new_state.Attr("id").Equals(Value::String("app")));
  EXPECT_TRUE(applied.new_state.Attr("created_at").Equals(Value::String("2026-02-03T04:05:06Z")));

  s.on("GET " + kAccts + "/app", Reply::Status(200, data(acctJSON("\"read\""))));
  const auto read = h.read(kAcctType, applied.new_state);
  ASSERT_FALSE(read.diagnostics.HasError());
  EXPECT_TRUE(read.new_state.Equals(applied.new_state));
  EXPECT_TRUE(h.plan(kAcctType, read.new_state, cfg).planned_state.Equals(read.new_state));
}

// A read-back is scripted only for the 500 cases, which are the only ones treated as an unknown
// outcome. The GET count delta checks that no other case reads back.
TEST_F(ServiceAccountTest, CreateFailures) {
  const Value cfg = config("app", "logs", "write");
  const auto planned = h.plan(kAcctType, Value(), cfg);
  struct Case {
    const char* name;
    Reply create;
    std::optional<Reply> readBack;
    std::string summary;
    std::string detailPart;
    bool state;
  };
  const std::vector<Case> cases = {
      {"no bucket", Reply::Problem(404, "bucket_not_found"), std::nullopt,
       "The bucket of the service account is not in this project",
       "There is no bucket logs in the project. Reference the bucket resource "
       "(kalvora_object_storage_bucket.<name>.name) so that it is created first.\n\nkalvora API: bucket_not_found",
       false},
      {"exists", Reply::Problem(409, "object_storage_service_account_exists"), std::nullopt,
       "A service account with this name already exists",
       "The project already has a service account named app. Choose another name, or take it under Terraform (its "
       "secret cannot be read back, so after import it stays empty):\nterraform import <resource address> app\n(tofu "
       "import in OpenTofu)\n\nkalvora API: object_storage_service_account_exists",
       false},
      {"lost answer, exists", Reply::Problem(500, "internal_error"), Reply::Status(200, data(acctJSON("null"))),
       "The service account was created, but its secret was lost",
       "It is kept in state as tainted: the next terraform apply replaces it and gets a secret.\n\nkalvora API: "
       "internal_error",
       true},
      {"lost answer, read-back fails", Reply::Problem(500, "internal_error"),
       Reply::Problem(404, "object_storage_service_account_not_found"), "Could not create the service account",
       "internal_error", false},
      {"refused otherwise", Reply::Problem(422, "invalid_request"), std::nullopt,
       "Could not create the service account", "invalid_request", false},
  };
  for (const auto& c : cases) {
    // Both replies are cleared, so that no earlier case's POST or GET answer leaks into this one.
    s.clear("POST " + kAccts);
    s.clear("GET " + kAccts + "/app");
    s.on("POST " + kAccts, c.create);
    if (c.readBack) s.on("GET " + kAccts + "/app", *c.readBack);
    const int before = s.count("GET " + kAccts + "/app");
    const auto applied = h.apply(kAcctType, Value(), planned, cfg);
    // Exactly one read-back when one is scripted, and none otherwise.
    EXPECT_EQ(s.count("GET " + kAccts + "/app") - before, c.readBack ? 1 : 0) << c.name;
    ASSERT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{c.summary}) << c.name;
    EXPECT_NE(applied.diagnostics.items()[0].detail.find(c.detailPart), std::string::npos)
        << applied.diagnostics.items()[0].detail;
    EXPECT_EQ(applied.new_state.IsNull(), !c.state) << c.name;
    if (c.state) {
      EXPECT_TRUE(applied.new_state.Attr("secret_access_key").IsNull());
      EXPECT_TRUE(applied.new_state.Attr("access").Equals(Value::String("write")));  // the planned level stays
      EXPECT_TRUE(applied.new_state.Attr("access_key_id").Equals(Value::String("SAKEY00000000000")));
    }
  }
}

// After import, the read answer names no level, so access stays null with a warning. Planning
// readwrite then needs no replacement, and the apply sends nothing. Once a level is in state,
// changing it replaces.
TEST_F(ServiceAccountTest, AnAccessLevelFirstSeenAfterImportIsTakenInPlace) {
  auto imported = h.engine.ImportResourceState(base::Context::Background(), kAcctType, "app", {});
  ASSERT_FALSE(imported.diagnostics.HasError());
  s.on("GET " + kAccts + "/app", Reply::Status(200, data(acctJSON("null"))));
  const auto read = h.read(kAcctType, imported.state, imported.private_state);
  ASSERT_FALSE(read.diagnostics.HasError());
  const auto* w = find(read.diagnostics, "The platform did not name the access level of the service account");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->detail.rfind("The service account app was read without its access level, so the value in state is "
                            "kept and the service account is NOT replaced for it.",
                            0),
            0u);
  EXPECT_TRUE(read.new_state.Attr("access").IsNull());
  EXPECT_TRUE(read.new_state.Attr("secret_access_key").IsNull());

  const Value cfg = config("app", "logs", "readwrite");
  const auto planned = h.plan(kAcctType, read.new_state, cfg, read.private_state);
  ASSERT_FALSE(planned.diagnostics.HasError());
  // A null prior access does not trigger RequiresReplaceIf.
  EXPECT_TRUE(planned.requires_replace.empty());
  const size_t sent = h.doer->Count();
  const auto applied = h.apply(kAcctType, read.new_state, planned, cfg);
  ASSERT_FALSE(applied.diagnostics.HasError());
  // The in-place update makes no request.
  EXPECT_EQ(h.doer->Count(), sent);
  EXPECT_TRUE(applied.new_state.Attr("access").Equals(Value::String("readwrite")));

  // From then on a change of access replaces.
  const auto changed = h.plan(kAcctType, applied.new_state, config("app", "logs", "read"), applied.private_state);
  ASSERT_EQ(changed.requires_replace.size(), 1u);
  EXPECT_EQ(changed.requires_replace[0].String(), "access");
}

// Name and bucket each force replacement on their own. Validation allows 32 lowercase characters
// and rejects an unknown level, an uppercase letter, 33 characters, an empty name and a dot.
TEST_F(ServiceAccountTest, NameAndBucketChangesReplaceAndValidationRefusesBadValues) {
  const Value st = state(Value::String("read"));
  for (const auto& [cfg, attr] : std::vector<std::pair<Value, std::string>>{
           {config("app2", "logs", "read"), "name"}, {config("app", "other", "read"), "bucket"}}) {
    const auto planned = h.plan(kAcctType, st, cfg);
    ASSERT_EQ(planned.requires_replace.size(), 1u) << attr;
    EXPECT_EQ(planned.requires_replace[0].String(), attr);
  }
  auto validate = [&](const Value& cfg) {
    return h.engine.ValidateResourceConfig(base::Context::Background(), kAcctType, cfg, {});
  };
  EXPECT_FALSE(validate(config(std::string(32, 'a'), "logs", "readwrite")).HasError());
  for (const auto& bad : {config("app", "logs", "admin"), config("App", "logs", "read"),
                          config(std::string(33, 'a'), "logs", "read"), config("", "logs", "read")}) {
    EXPECT_TRUE(validate(bad).HasError());
  }
  auto d = validate(config("a.b", "logs", "read"));
  ASSERT_TRUE(d.HasError());
  EXPECT_NE(d.items()[0].detail.find("must be 1 to 32 characters: lowercase letters, digits, hyphen and underscore"),
            std::string::npos);
}

// On read, the not_found code removes the state, while a 403 errors and keeps it. On delete,
// not_found counts as success, and any other code errors.
TEST_F(ServiceAccountTest, ReadAndDeleteByTheirCodes) {
  const Value st = state(Value::String("read"));
  s.on("GET " + kAccts + "/app", Reply::Problem(404, "object_storage_service_account_not_found"));
  EXPECT_TRUE(h.read(kAcctType, st).new_state.IsNull());
  s.clear("GET " + kAccts + "/app");
  s.on("GET " + kAccts + "/app", Reply::Problem(403, "forbidden"));
  auto out = h.read(kAcctType, st);
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not read the service account"});
  EXPECT_FALSE(out.new_state.IsNull());

  const auto destroy = h.plan(kAcctType, st, Value());
  s.on("DELETE " + kAccts + "/app", Reply::Problem(404, "object_storage_service_account_not_found"));
  EXPECT_FALSE(h.apply(kAcctType, st, destroy, Value()).diagnostics.HasError());
  s.clear("DELETE " + kAccts + "/app");
  s.on("DELETE " + kAccts + "/app", Reply::Problem(409, "object_storage_busy_other"));
  EXPECT_EQ(errorSummaries(h.apply(kAcctType, st, destroy, Value()).diagnostics),
            std::vector<std::string>{"Could not delete the service account"});
}

}  // namespace
}  // namespace provider
