/*
 * Tests that drive the SSH key resource through ProviderHarness, whose fake doer replays queued
 * HTTP replies and records requests. Each case plans and applies, reads or imports through the
 * harness engine, then checks state, private state, diagnostics and how many requests were sent.
 * They cover the configured spelling surviving create and read, and the platform's create answers.
 * They also cover gone keys, import followed by a whitespace-only update, replacement, destroy,
 * schema validation, an unconfigured provider and a cancelled create.
 */
#include "internal/provider/ssh_key_resource.h"

#include <gtest/gtest.h>

#include "internal/provider/provider_testing.h"
#include "tfplugin/framework/privatestate.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

const std::string kType = "kalvora_ssh_key";
// A key line of the ssh-ed25519 form with a trailing comment; it passes the type pattern and the
// length check.
const std::string kKey = "ssh-ed25519 AAAAC3NzaC1lZDI1NTE5AAAAIAECAwQFBgcICQoLDA0ODxAREhMUFRYXGBkaGxwdHh8g me@laptop";

class SSHKeyResourceTest : public ::testing::Test {
 protected:
  // Every fixture test needs a configured provider; without it the client calls report the missing
  // configuration instead, as the last but one test shows.
  void SetUp() override { ASSERT_FALSE(h.configure().HasError()); }

  Value config(const std::string& name, const std::string& key) {
    return h.resourceObject(kType, {{"name", Value::String(name)}, {"public_key", Value::String(key)}});
  }
  Value state(int64_t id, const std::string& name, const std::string& key) {
    return h.resourceObject(
        kType, {{"id", Value::Int(id)}, {"name", Value::String(name)}, {"public_key", Value::String(key)}});
  }
  // Built by plain concatenation without escaping, so names and keys passed here must contain no
  // quotes or backslashes.
  static std::string keyJSON(int64_t id, const std::string& name, const std::string& key) {
    return "{\"id\":" + std::to_string(id) + ",\"name\":\"" + name + "\",\"public_key\":\"" + key + "\"}";
  }

  ProviderHarness h;
};

TEST_F(SSHKeyResourceTest, CreateSendsTheKeyAsWrittenAndKeepsTheConfiguredSpelling) {
  const Value cfg = config("laptop", kKey + "\n");
  const auto planned = h.plan(kType, Value(), cfg);
  ASSERT_FALSE(planned.diagnostics.HasError());
  // The ID is unknown until the platform answers the create.
  EXPECT_TRUE(planned.planned_state.Attr("id").IsUnknown());

  // Status 201 means a new key, so no "already in the pool" warning is expected below.
  h.doer->Push(Reply::Status(201, data(keyJSON(12, "laptop", kKey))));
  const auto applied = h.apply(kType, Value(), planned, cfg);
  ASSERT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].detail;
  ASSERT_EQ(h.doer->Count(), 1u);
  const auto req = h.doer->Last();
  EXPECT_EQ(req.method, "POST");
  // The JSON-escaped \n right before the closing quote proves the material was sent with its line
  // break.
  EXPECT_NE(req.body.value_or("").find("me@laptop\\n\""), std::string::npos) << req.body.value_or("");  // not trimmed
  // State keeps the configured trailing newline, not the trimmed reply.
  EXPECT_TRUE(applied.new_state.Equals(state(12, "laptop", kKey + "\n")));
  EXPECT_TRUE(applied.diagnostics.empty());

  // The platform stores the material trimmed; the read keeps our spelling,
  // so the next plan has nothing to do.
  h.doer->Push(Reply::Status(200, data(keyJSON(12, "laptop", kKey))));
  const auto refreshed = h.read(kType, applied.new_state, applied.private_state);
  ASSERT_FALSE(refreshed.diagnostics.HasError());
  EXPECT_TRUE(refreshed.new_state.Equals(applied.new_state));
  // The next plan must neither change the state nor ask for replacement.
  const auto again = h.plan(kType, refreshed.new_state, cfg, refreshed.private_state);
  EXPECT_TRUE(again.planned_state.Equals(refreshed.new_state));
  EXPECT_TRUE(again.requires_replace.empty());
}

TEST_F(SSHKeyResourceTest, CreateReportsWhatThePlatformAnswered) {
  const Value cfg = config("laptop", kKey);
  const auto planned = h.plan(kType, Value(), cfg);

  // An identical key already in the pool: managed, with a warning.
  h.doer->Push(Reply::Status(200, data(keyJSON(7, "laptop", kKey))));
  auto applied = h.apply(kType, Value(), planned, cfg);
  ASSERT_FALSE(applied.diagnostics.HasError());
  const auto* w = find(applied.diagnostics, "The key was already in the pool");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->severity, fw::Severity::kWarning);
  EXPECT_TRUE(applied.new_state.Attr("id").Equals(Value::Int(7)));

  // The name is held by other material.
  h.doer->Push(Reply::Problem(409, "ssh_key_name_taken"));
  applied = h.apply(kType, Value(), planned, cfg);
  const auto* taken = find(applied.diagnostics, "The key name is already taken");
  ASSERT_NE(taken, nullptr);
  // rfind with position 0 is a starts-with check: the whole text must come first, followed by the
  // platform's error code.
  EXPECT_EQ(taken->detail.rfind("The pool already holds a key named laptop, but with DIFFERENT material. The platform "
                                "will not replace it silently - this is access to your servers.\n\nTake another "
                                "name, or import the existing key: terraform import <resource address> <key ID> (tofu "
                                "import in OpenTofu). The IDs are in the response of GET /v1/ssh-keys (the client area "
                                "shows the name and the fingerprint).\n\nkalvora API: ssh_key_name_taken",
                                0),
            0u)
      << taken->detail;

  // Anything else.
  h.doer->Push(Reply::Problem(422, "validation_failed"));
  applied = h.apply(kType, Value(), planned, cfg);
  EXPECT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{"Could not add the SSH key"});
}

TEST_F(SSHKeyResourceTest, ReadDropsAGoneKeyButKeepsStateWhenTheProjectIsGone) {
  const Value st = state(12, "laptop", kKey);
  // ssh_key_not_found is in goneCodes, so the resource leaves state without an error.
  h.doer->Push(Reply::Problem(404, "ssh_key_not_found"));
  auto out = h.read(kType, st);
  EXPECT_FALSE(out.diagnostics.HasError());
  EXPECT_TRUE(out.new_state.IsNull());

  // A plain not_found is not in goneCodes and is reported as an unavailable project instead.
  h.doer->Push(Reply::Problem(404, "not_found"));
  out = h.read(kType, st);
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"The project is unavailable"});

  // Any other failure uses the readFailure summary from the constructor.
  h.doer->Push(Reply::Problem(500, "internal_error"));
  out = h.read(kType, st);
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not read the SSH key"});
}

TEST_F(SSHKeyResourceTest, ImportThenATrailingNewlineIsAnInPlaceUpdateWithoutARequest) {
  // The import ID is the numeric key ID as text.
  auto imported = h.engine.ImportResourceState(base::Context::Background(), kType, "12", {});
  ASSERT_FALSE(imported.diagnostics.HasError());
  ASSERT_TRUE(imported.imported);
  EXPECT_TRUE(imported.state.Attr("id").Equals(Value::Int(12)));

  h.doer->Push(Reply::Status(200, data(keyJSON(12, "laptop", kKey))));
  const auto read = h.read(kType, imported.state, imported.private_state);
  ASSERT_FALSE(read.diagnostics.HasError());
  EXPECT_TRUE(read.new_state.Equals(state(12, "laptop", kKey)));
  fw::Diagnostics d;
  // Import marks the resource as adopted in private state, and the read keeps the mark.
  auto priv = fw::PrivateState::Decode(read.private_state, d);
  EXPECT_EQ(priv.GetKey("adopted", d).value_or(""), "true");

  const Value cfg = config("laptop", kKey + "\n");
  // A config that differs from the imported value only by a trailing newline must not force
  // replacement.
  const auto planned = h.plan(kType, read.new_state, cfg, read.private_state);
  ASSERT_FALSE(planned.diagnostics.HasError());
  EXPECT_TRUE(planned.requires_replace.empty());
  EXPECT_TRUE(planned.planned_state.Attr("public_key").Equals(Value::String(kKey + "\n")));

  const size_t before = h.doer->Count();
  const auto applied = h.apply(kType, read.new_state, planned, cfg);
  ASSERT_FALSE(applied.diagnostics.HasError());
  // The whitespace-only update goes through update(), which sends nothing.
  EXPECT_EQ(h.doer->Count(), before);  // nothing sent
  EXPECT_TRUE(applied.new_state.Equals(state(12, "laptop", kKey + "\n")));
  auto after = fw::PrivateState::Decode(applied.private_state, d);
  // The update leaves the adopted mark in place.
  EXPECT_EQ(after.GetKey("adopted", d).value_or(""), "true");  // the update leaves it
}

TEST_F(SSHKeyResourceTest, ImportRefusesABadID) {
  auto imported = h.engine.ImportResourceState(base::Context::Background(), kType, "key-12", {});
  EXPECT_EQ(errorSummaries(imported.diagnostics), std::vector<std::string>{"Invalid ID: SSH key"});
}

TEST_F(SSHKeyResourceTest, ChangesPlanAReplacementAndUnknownChangesFailTheUpdate) {
  const Value st = state(12, "laptop", kKey);
  // A real name change is planned as a replacement of name.
  auto planned = h.plan(kType, st, config("desktop", kKey));
  ASSERT_EQ(planned.requires_replace.size(), 1u);
  EXPECT_EQ(planned.requires_replace[0].String(), "name");

  // A name unknown at plan time that turns out different.
  const Value unknownName =
      h.resourceObject(kType, {{"name", Value::Unknown(fw::Type::String())}, {"public_key", Value::String(kKey)}});
  // With the name unknown at plan time the modifier cannot decide, so no replacement is planned.
  planned = h.plan(kType, st, unknownName);
  EXPECT_TRUE(planned.requires_replace.empty());
  // The plan is copied and its planned state overwritten to simulate the unknown name resolving to
  // desktop at apply.
  fw::PlanOutput forced = planned;
  forced.planned_state = state(12, "desktop", kKey);
  const auto applied = h.apply(kType, st, forced, config("desktop", kKey));
  EXPECT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{"An SSH key cannot be changed"});
}

TEST_F(SSHKeyResourceTest, DestroyWarnsAndToleratesAGoneKey) {
  const Value st = state(12, "laptop", kKey);
  // A null config means destroy, which must raise the warning that names the key.
  const auto planned = h.plan(kType, st, Value());
  ASSERT_FALSE(planned.diagnostics.HasError());
  const auto* w = find(planned.diagnostics, "The key will be removed from the pool");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->severity, fw::Severity::kWarning);
  EXPECT_NE(w->detail.find("\n\nKey laptop. If servers still need it, leave it in the pool."), std::string::npos);

  // Destroying a key already gone is treated as success.
  h.doer->Push(Reply::Problem(404, "ssh_key_not_found"));
  auto applied = h.apply(kType, st, planned, Value());
  EXPECT_FALSE(applied.diagnostics.HasError());
  EXPECT_TRUE(applied.new_state.IsNull());

  // A refused delete is reported as an error.
  h.doer->Push(Reply::Problem(403, "forbidden"));
  applied = h.apply(kType, st, planned, Value());
  EXPECT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{"Could not remove the key from the pool"});
}

TEST_F(SSHKeyResourceTest, ValidationRefusesBadNamesAndKeyTypes) {
  auto validate = [&](const std::string& name, const std::string& key) {
    return h.engine.ValidateResourceConfig(base::Context::Background(), kType, config(name, key), {});
  };
  EXPECT_FALSE(validate(std::string(50, 'a'), kKey).HasError());
  // Two multi-byte letters, two CJK characters and 47 x make exactly 50 characters but more bytes,
  // so the length check counts characters.
  EXPECT_FALSE(validate("ä日本" + std::string(47, 'x'), kKey).HasError());  // characters, not bytes

  auto d = validate(std::string(51, 'a'), kKey);
  ASSERT_TRUE(d.HasError());
  ASSERT_TRUE(d.items()[0].path.has_value());
  EXPECT_EQ(d.items()[0].path->String(), "name");

  // The loop searches every diagnostic because the emoji may fail more than one check and the BMP
  // message need not come first.
  d = validate("laptop \U0001F600", kKey);
  ASSERT_TRUE(d.HasError());
  bool bmp = false;
  for (const auto& x : d) bmp = bmp || x.detail.find("outside the Basic Multilingual Plane") != std::string::npos;
  EXPECT_TRUE(bmp);

  // A FIDO key type fails the type pattern, reported at public_key.
  d = validate("laptop", "sk-ssh-ed25519@openssh.com AAAAGnNrLXNzaC1lZDI1NTE5QG9wZW5zc2guY29t me");
  ASSERT_TRUE(d.HasError());
  EXPECT_EQ(d.items()[0].path->String(), "public_key");
}

TEST(SSHKeyWithoutClient, OperationsReportTheMissingConfiguration) {
  // Without configure() the resource has no client, so apply must fail without sending any
  // request.
  ProviderHarness h;  // never configured
  const Value cfg = h.resourceObject(kType, {{"name", Value::String("k")}, {"public_key", Value::String(kKey)}});
  const auto planned = h.plan(kType, Value(), cfg);
  ASSERT_FALSE(planned.diagnostics.HasError());
  const auto applied = h.apply(kType, Value(), planned, cfg);
  EXPECT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{"The provider is not configured"});
  EXPECT_EQ(h.doer->Count(), 0u);
}

TEST_F(SSHKeyResourceTest, AStopDuringCreateIsExplained) {
  const Value cfg = config("laptop", kKey);
  const auto planned = h.plan(kType, Value(), cfg);
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  // The handler cancels the context on the first request and never answers, imitating a stop while
  // the platform is still working.
  h.doer->SetHandler([cancel = cancel](const klapi::HttpRequest&) {
    cancel();
    return Reply::Hang();
  });
  const auto applied = h.apply(kType, Value(), planned, cfg, ctx);
  EXPECT_EQ(errorSummaries(applied.diagnostics),
            std::vector<std::string>{"Terraform was interrupted before the platform finished"});
  // The interruption detail names the step through the create's failure summary.
  EXPECT_NE(applied.diagnostics.items()[0].detail.find("Interrupted step: Could not add the SSH key"),
            std::string::npos);
}

}  // namespace
}  // namespace provider
