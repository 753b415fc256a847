/*
 * Table tests for the shared object storage helpers: the boundary between known and unknown
 * outcomes, time text, the destroy hint, the lock's exclusion between threads, and the import by
 * ID shape through the three resources that use it. The import test runs through a configured
 * provider harness and checks at the end that no request was made.
 */
#include "internal/provider/object_storage_common.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "internal/klclient/problem.h"
#include "internal/provider/object_storage_test_util.h"
#include "tfplugin/framework/privatestate.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

// Builds an error whose detail is an API error with the given status and code, the form that
// outcomeUnknown looks for in the chain.
base::Error apiError(int status, const std::string& code) {
  auto e = std::make_shared<klclient::APIError>();
  e->Status = status;
  e->Code = code;
  return base::Error::FromDetail(e);
}

TEST(OutcomeUnknown, OnlyAnswersBelow500TellThatNothingWasDone) {
  struct Case {
    const char* name;
    base::Error err;
    bool unknown;
  };
  // The 499 and 500 rows fix the boundary, and the wrapped rows show that the API error is found
  // under a wrap: a wrapped 422 still means nothing was done.
  const Case cases[] = {
      {"transport failure", base::Error::New("connection reset"), true},
      {"end of the context", base::Cancelled(), true},
      {"500", apiError(500, "internal_error"), true},
      {"502 without a code", apiError(502, ""), true},
      {"503", apiError(503, "service_unavailable"), true},
      {"400", apiError(400, "invalid_request"), false},
      {"404", apiError(404, "not_found"), false},
      {"409 unlisted", apiError(409, "something_else"), false},
      {"499", apiError(499, ""), false},
      {"API error under a wrap", base::Error::Wrap("create: %w", apiError(422, "x")), false},
      {"5xx under a wrap", base::Error::Wrap("create: %w", apiError(504, "")), true},
  };
  for (const auto& c : cases) EXPECT_EQ(outcomeUnknown(c.err), c.unknown) << c.name;
}

TEST(TimeOrNull, WholeSecondsInTheTimesOwnOffset) {
  struct Case {
    const char* name;
    std::optional<json::DateTime> in;
    std::optional<std::string> out;  // nullopt: null
  };
  // The second zero row is 02:00 at +7200 seconds, the same instant as 0001-01-01T00:00:00Z, so it
  // is null as well. The own-offset row uses -5*3600-1800 = -19800 seconds, written -05:30, and
  // its 500 nanoseconds vanish. A default DateTime is the Unix epoch and stays a real time,
  // because only year 1 counts as zero.
  const Case cases[] = {
      {"absent", std::nullopt, std::nullopt},
      {"zero time", json::DateTime::FromCivil(1, 1, 1, 0, 0, 0), std::nullopt},
      {"zero time in another offset", json::DateTime::FromCivil(1, 1, 1, 2, 0, 0, 0, 7200), std::nullopt},
      {"UTC", json::DateTime::FromCivil(2026, 3, 4, 5, 6, 7), "2026-03-04T05:06:07Z"},
      {"fraction dropped, not rounded", json::DateTime::FromCivil(2026, 3, 4, 5, 6, 7, 999999999),
       "2026-03-04T05:06:07Z"},
      {"own offset kept", json::DateTime::FromCivil(2026, 3, 4, 5, 6, 7, 500, -5 * 3600 - 1800),
       "2026-03-04T05:06:07-05:30"},
      {"Unix epoch is a real time", json::DateTime{}, "1970-01-01T00:00:00Z"},
  };
  for (const auto& c : cases) {
    const auto v = timeOrNull(c.in);
    if (!c.out) {
      EXPECT_TRUE(v.IsNull()) << c.name;
    } else {
      ASSERT_TRUE(v.IsKnown()) << c.name;
      EXPECT_EQ(v.ValueString(), *c.out) << c.name;
    }
  }
}

TEST(DestroyHint, NamesTheNounAndBothTools) {
  EXPECT_EQ(destroyHint("bucket"),
            "\n\nIf this stops terraform destroy, run terraform destroy -refresh=false (tofu destroy -refresh=false "
            "in OpenTofu), or remove the bucket from the configuration and run the destroy again.");
}

TEST(ObjectStorageLock, SerialisesHolders) {
  auto first = lockObjectStorage();
  std::atomic<bool> entered{false};
  std::thread other([&] {
    auto second = lockObjectStorage();
    entered = true;
  });
  // The other thread should now be blocked in lockObjectStorage; 20 ms only shows that it did not
  // get in within that time.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_FALSE(entered.load());
  // Releasing the first holder lets the thread take the lock, and join waits for it, so entered is
  // read only after the thread has run.
  first.unlock();
  other.join();
  EXPECT_TRUE(entered.load());
}

// importByShape through the three resources that use it: nothing is sent.
TEST(ImportByShape, AcceptsTheShapeAndQuotesWhatItRefuses) {
  ProviderHarness h;
  ASSERT_FALSE(h.configure().HasError());
  struct Case {
    std::string type, id, attribute;
    bool ok;
    std::string summary, detailStart;
  };
  // Each pattern is probed at its edges: 15 characters is one short of an access key ID, lowercase
  // breaks the uppercase rule, and a leading space or a trailing newline is refused because the ID
  // is matched as received, not trimmed.
  const std::vector<Case> cases = {
      {"kalvora_object_storage_bucket", "logs.example.com", "name", true, "", ""},
      {"kalvora_object_storage_bucket", "Logs", "name", false, "Invalid ID: bucket",
       "Expected a bucket name: 3 to 63 characters, lowercase letters, digits, dots and hyphens. Got \"Logs\".\n\n"
       "Nothing was asked of the platform: a value of another shape cannot name an existing bucket."},
      {"kalvora_object_storage_bucket", " logs", "name", false, "Invalid ID: bucket", ""},  // taken as received
      {"kalvora_object_storage_access_key", "ABCDEFGHIJKLMNOP", "access_key_id", true, "", ""},
      {"kalvora_object_storage_access_key", "ABCDEFGHIJKLMNO", "access_key_id", false, "Invalid ID: S3 access key",
       "Expected an access key ID: 16 to 128 uppercase letters and digits. Got \"ABCDEFGHIJKLMNO\"."},
      {"kalvora_object_storage_access_key", "abcdefghijklmnop", "access_key_id", false, "Invalid ID: S3 access key",
       ""},
      {"kalvora_object_storage_service_account", "app_1-x", "name", true, "", ""},
      {"kalvora_object_storage_service_account", "app\n", "name", false, "Invalid ID: service account",
       "Expected a service account name: 1 to 32 characters, lowercase letters, digits, hyphen and underscore. Got "
       "\"app\\n\"."},
  };
  for (const auto& c : cases) {
    auto out = h.engine.ImportResourceState(base::Context::Background(), c.type, c.id, {});
    if (c.ok) {
      ASSERT_FALSE(out.diagnostics.HasError()) << c.type << " " << c.id;
      EXPECT_TRUE(out.state.Attr("id").Equals(Value::String(c.id)));
      EXPECT_TRUE(out.state.Attr(c.attribute).Equals(Value::String(c.id)));
      fw::Diagnostics d;
      // The adopted mark is read back by decoding private state; a missing key gives "" and so
      // fails the check.
      EXPECT_EQ(fw::PrivateState::Decode(out.private_state, d).GetKey("adopted", d).value_or(""), "true");
    } else {
      ASSERT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{c.summary}) << c.id;
      // A shape error concerns the ID as a whole, so it carries no attribute path.
      EXPECT_FALSE(out.diagnostics.items()[0].path.has_value());
      if (!c.detailStart.empty()) {
        // rfind(prefix, 0) == 0 is a prefix test, so the detail may continue past the checked
        // start.
        EXPECT_EQ(out.diagnostics.items()[0].detail.rfind(c.detailStart, 0), 0u) << c.id;
      }
    }
  }
  // Checked once after all cases, so a request from any single import fails the test.
  EXPECT_EQ(h.doer->Count(), 0u);
}

}  // namespace
}  // namespace provider
