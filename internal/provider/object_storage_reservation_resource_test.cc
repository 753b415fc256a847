/*
 * Exercises the storage reservation resource through ProviderHarness, with ScriptedStorage
 * answering the object storage endpoints. The free functions are checked first: tbText formats a
 * size, and appliedTB parses the private-state key. The fixture then drives plan, apply, read,
 * import and validation against scripted GET and PUT answers. SetUp swaps the
 * countReservationApply hook for a counter the tests reset by hand, so the refusal of a second
 * reservation in one run can be forced. platformHolds replaces the GET answer before each step
 * that has to see a new platform value.
 */
#include "internal/provider/object_storage_reservation_resource.h"

#include <gtest/gtest.h>

#include <atomic>

#include "internal/provider/object_storage_test_util.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

// Resource type name passed to every harness plan, apply, read, import and validate call in this
// file.
const std::string kType = "kalvora_object_storage_reservation";
// 2^40 bytes per TB. storageJSON and state() derive reserved_bytes as tb * kTB when no byte count
// is given, so the bytes match the TB count exactly.
constexpr int64_t kTB = int64_t{1} << 40;

// Counter behind countForTest. It is shared by all tests, and each sequence that applies more than
// once resets it to 0 first; otherwise the count from an earlier apply would make the next one
// look like a second reservation.
std::atomic<int32_t> applies{0};
// Ignores its argument and returns the count after incrementing it. The first call in a run
// returns 1, the next 2, and so on, which is what the "applied n times" text in the
// second-reservation test relies on.
int32_t countForTest(std::string_view) { return ++applies; }

// Builds a storage answer wrapped by data(). The default limits (min 1, max 100, step 5) make 1,
// 6, 11, …, 96 orderable. bytes defaults to tb * kTB, and atMax sets reserved_at_max.
std::string storageJSON(int64_t tb, std::optional<int64_t> bytes = std::nullopt,
                        const std::string& limits = R"({"min_tb":1,"max_tb":100,"step_tb":5})", bool atMax = false) {
  return data(R"({"endpoint":"e","region":"r","max_buckets":10,"reserved_tb":)" + std::to_string(tb) +
              R"(,"reserved_bytes":)" + std::to_string(bytes.value_or(tb * kTB)) + R"(,"reserved_at_max":)" +
              (atMax ? "true" : "false") + R"(,"reservation_limits":)" + limits + "}");
}

// Encodes a private state whose applied_tb holds the given text unparsed. This lets tests hand the
// resource any stored text, not only integers.
std::string privateWith(const std::string& applied) {
  fw::PrivateState p;
  fw::Diagnostics d;
  p.SetKey("applied_tb", applied, d);
  return p.Encode(d);
}

// Only a byte count that is known and differs from tb * kTB adds the fractional TB, the bytes and
// the whole-TB reading. For example, kTB + kTB/2 = 1649267441664 bytes gives 1.5 TB, read as 1.
TEST(TbText, ShowsTheBytesOnlyWhenTheyDiffer) {
  EXPECT_EQ(tbText(3, fw::types::Int64Value(3 * kTB)), "3 TB");
  EXPECT_EQ(tbText(3, fw::types::Int64::Null()), "3 TB");
  EXPECT_EQ(tbText(3, fw::types::Int64::Unknown()), "3 TB");
  EXPECT_EQ(tbText(1, fw::types::Int64Value(kTB + kTB / 2)), "1.5 TB (1649267441664 bytes; reserved_tb reads it as 1)");
  EXPECT_EQ(tbText(0, fw::types::Int64Value(1)),
            "0.0000000000009094947017729282 TB (1 bytes; reserved_tb reads it as 0)");
  // A TB count whose bytes would overflow never equals the bytes.
  EXPECT_EQ(tbText(int64_t{1} << 40, fw::types::Int64Value(0)).rfind("0 TB (0 bytes;", 0), 0u);
}

// Only a plain base-10 int64 is accepted, and negatives pass. A quoted value, an exponent, a
// decimal point, a value past INT64_MAX or a missing key all give nullopt.
TEST(AppliedTB, ReadsOnlyABase10Integer) {
  struct Case {
    std::optional<std::string> stored;
    std::optional<int64_t> want;
  };
  // 9223372036854775807 is INT64_MAX and parses; one more overflows int64 and must give nullopt
  // rather than wrap.
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"12", 12},
      {"0", 0},
      {"-3", -3},
      {"\"12\"", std::nullopt},
      {"1e3", std::nullopt},
      {"9223372036854775807", INT64_MAX},
      {"9223372036854775808", std::nullopt},
      {"12.0", std::nullopt},
  };
  for (const auto& c : cases) {
    fw::PrivateState p;
    fw::Diagnostics d;
    if (c.stored) p.SetKey("applied_tb", *c.stored, d);
    EXPECT_EQ(appliedTB(p), c.want) << c.stored.value_or("(none)");
  }
}

// The fixture configures the provider once per test and swaps the apply-count hook. TearDown
// restores the saved hook so later tests do not inherit countForTest.
class ReservationTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_FALSE(h.configure().HasError());
    // Saved before the overwrite, so that TearDown can put back the real hook.
    saved_ = countReservationApply;
    countReservationApply = countForTest;
    applies = 0;
  }
  void TearDown() override { countReservationApply = saved_; }

  // The configuration sets only reserved_tb, while a state also carries reserved_bytes, as the
  // platform reports it.
  Value config(int64_t tb) { return h.resourceObject(kType, {{"reserved_tb", Value::Int(tb)}}); }
  Value state(int64_t tb, std::optional<int64_t> bytes = std::nullopt) {
    return h.resourceObject(
        kType, {{"reserved_tb", Value::Int(tb)}, {"reserved_bytes", Value::Int(bytes.value_or(tb * kTB))}});
  }
  // Clearing first drops any earlier GET answer, so the next read sees only this one.
  void platformHolds(const std::string& answer) {
    s.clear("GET /object-storage");
    s.on("GET /object-storage", Reply::Status(200, answer));
  }

  // h owns the engine and the request recorder (doer). s scripts the endpoints through h, so it is
  // declared after h.
  ProviderHarness h;
  ScriptedStorage s{h};
  int32_t (*saved_)(std::string_view) = nullptr;
};

// Prior state and applied_tb are 1 TB. The sizes 6, 11 and 96 lie on the 1 + 5k steps and plan
// with a growth warning. 7 and 100 miss a step, and 101 exceeds max_tb, so all three fail with the
// limits text.
TEST_F(ReservationTest, GrowthIsCheckedAgainstTheLimits) {
  platformHolds(storageJSON(1));
  struct Case {
    int64_t tb;
    std::string summary;  // error summary, or empty for the growth warning
  };
  const Case cases[] = {{6, ""},
                        {11, ""},
                        {96, ""},
                        {7, "This reservation cannot be ordered"},
                        {100, "This reservation cannot be ordered"},
                        {101, "This reservation cannot be ordered"}};
  for (const auto& c : cases) {
    const auto planned = h.plan(kType, state(1), config(c.tb), privateWith("1"));
    if (c.summary.empty()) {
      EXPECT_FALSE(planned.diagnostics.HasError()) << c.tb;
      const auto* w = find(planned.diagnostics, "THE RESERVATION WILL GROW, AND IT CANNOT BE LOWERED");
      ASSERT_NE(w, nullptr) << c.tb;
      EXPECT_EQ(w->detail.rfind("Applying orders storage: the reservation grows from 1 TB to " + std::to_string(c.tb) +
                                    " TB, and the project is billed every hour",
                                0),
                0u);
      // The bytes after growth are only known from the platform's answer, so the plan leaves them
      // unknown.
      EXPECT_TRUE(planned.planned_state.Attr("reserved_bytes").IsUnknown());
    } else {
      ASSERT_EQ(errorSummaries(planned.diagnostics), std::vector<std::string>{c.summary}) << c.tb;
      // The detail spells out min, max and step, then adds the destroy hint that every such error
      // carries.
      EXPECT_EQ(planned.diagnostics.items()[0].detail,
                "A reservation is ordered from 1 to 100 TB in steps of 5 TB. Got " + std::to_string(c.tb) + "." +
                    "\n\nIf this stops terraform destroy, run terraform destroy -refresh=false (tofu destroy "
                    "-refresh=false in OpenTofu), or remove the reservation from the configuration and run the "
                    "destroy again.");
    }
  }
  // A step of 0 or below counts as 1.
  platformHolds(storageJSON(1, std::nullopt, R"({"min_tb":1,"max_tb":100,"step_tb":0})"));
  // 7 is off the 5-TB step, yet it plans once step_tb is 0, because the step then counts as 1.
  EXPECT_FALSE(h.plan(kType, state(1), config(7), privateWith("1")).diagnostics.HasError());
  // With null limits the reservation is refused outright, even with no private state.
  platformHolds(storageJSON(1, std::nullopt, "null"));
  EXPECT_EQ(errorSummaries(h.plan(kType, state(1), config(6)).diagnostics),
            std::vector<std::string>{"The reservation is not counted in terabytes"});
  // reserved_at_max with a request above the current 100 TB gets its own error, naming the current
  // size to write back.
  platformHolds(storageJSON(100, std::nullopt, R"({"min_tb":1,"max_tb":100,"step_tb":1})", true));
  const auto atMax = h.plan(kType, state(100), config(101));
  ASSERT_EQ(errorSummaries(atMax.diagnostics), std::vector<std::string>{"The reservation cannot grow any further"});
  EXPECT_EQ(
      atMax.diagnostics.items()[0].detail.rfind(
          "The project already reserves the most this storage can order (100 TB). Write reserved_tb = 100.\n\n", 0),
      0u);
}

// Covers adoption, keeping a size, refusing to lower it, and a platform raised outside Terraform.
TEST_F(ReservationTest, PlansBelowOrAtTheCurrentReservation) {
  // Taken under Terraform without a prior state.
  platformHolds(storageJSON(10));
  // With no prior state the plan adopts the current 10 TB with a warning that has no attribute
  // path; nothing is ordered.
  auto planned = h.plan(kType, Value(), config(10));
  ASSERT_FALSE(planned.diagnostics.HasError());
  const auto* w = find(planned.diagnostics, "The current reservation is taken under Terraform");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w->detail,
            "The project already reserves 10 TB. Nothing is ordered: Terraform only starts to manage the "
            "reservation.");
  EXPECT_FALSE(w->path.has_value());
  // The same with a prior state: silent, and the bytes are kept.
  planned = h.plan(kType, state(10), config(10), privateWith("10"));
  EXPECT_TRUE(planned.diagnostics.empty());
  EXPECT_TRUE(planned.planned_state.Attr("reserved_bytes").Equals(Value::Int(10 * kTB)));

  // Below what this resource applied: refused.
  planned = h.plan(kType, state(10), config(8), privateWith("10"));
  ASSERT_EQ(errorSummaries(planned.diagnostics), std::vector<std::string>{"The reservation cannot be lowered"});
  EXPECT_EQ(planned.diagnostics.items()[0].detail.rfind(
                "The configuration asks for 8 TB, but 10 TB is already reserved, and a reservation only grows. Write "
                "reserved_tb = 10.",
                0),
            0u);
  // Raised outside Terraform (R above applied_tb, T at least applied_tb), or
  // no applied_tb: a warning.
  platformHolds(storageJSON(12, kTB * 12 + 1));
  for (const auto& priv : {privateWith("10"), std::string()}) {
    planned = h.plan(kType, state(10), config(10), priv);
    EXPECT_FALSE(planned.diagnostics.HasError());
    const auto* larger = find(planned.diagnostics, "The reservation is larger than the configuration");
    ASSERT_NE(larger, nullptr);
    EXPECT_NE(larger->detail.find("reserved_tb reads it as 12) now - more than the 10 TB in the configuration"),
              std::string::npos)
        << larger->detail;
    EXPECT_NE(larger->detail.find("Write reserved_tb = 12."), std::string::npos);
  }
}

// The GET fails with 403. A prior state of 10 TB silences requests of 10 or 8 and warns for 12.
// Without a prior state there is always a warning, even though applied_tb is 10, so the reason
// comes from state alone.
TEST_F(ReservationTest, AnUnreadableReservationWarnsOnlyWhenItMayGrow) {
  s.clear("GET /object-storage");
  s.on("GET /object-storage", Reply::Problem(403, "forbidden"));
  struct Case {
    bool prior;
    int64_t tb;
    std::string reason;  // empty: no warning
  };
  const Case cases[] = {{true, 10, ""},
                        {true, 8, ""},
                        {true, 12, "the last known reservation is 10 TB"},
                        {false, 5, "nothing is known about it yet"}};
  for (const auto& c : cases) {
    const auto planned = h.plan(kType, c.prior ? state(10) : Value(), config(c.tb), privateWith("10"));
    EXPECT_FALSE(planned.diagnostics.HasError());
    const auto* w = find(planned.diagnostics, "THE RESERVATION MAY GROW - the current reservation could not be read");
    if (c.reason.empty()) {
      EXPECT_EQ(w, nullptr) << c.tb;
      continue;
    }
    ASSERT_NE(w, nullptr) << c.tb;
    const std::string t = std::to_string(c.tb);
    // The platform's error text follows the warning after a blank line.
    EXPECT_EQ(w->detail, "The plan could not read the current reservation (" + c.reason +
                             "). If the project reserves less than " + t + " TB, applying ORDERS storage up to " + t +
                             " TB, billed every hour for every reserved terabyte from then on; this is irreversible. "
                             "Run the plan again before you approve.\n\nkalvora API: forbidden (t)");
  }
}

// Destroy is planned with a null configuration. The warning renders the state's bytes through
// tbText, and applying sends no request (doer count unchanged) and leaves null state.
TEST_F(ReservationTest, DestroyWarnsAndSendsNothing) {
  const Value st = state(1, kTB + kTB / 2);
  const auto planned = h.plan(kType, st, Value());
  ASSERT_FALSE(planned.diagnostics.HasError());
  const auto* w = find(planned.diagnostics, "The storage reservation stays as it is");
  ASSERT_NE(w, nullptr);
  const std::string text = "1.5 TB (1649267441664 bytes; reserved_tb reads it as 1)";
  EXPECT_EQ(w->detail, "Removing this resource from state changes nothing on the platform: the reservation is " + text +
                           ", and it stays " + text +
                           " and keeps being billed every hour. The reservation cannot be lowered; only deleting the "
                           "whole storage with its data in the client area ends the bill.");
  const size_t sent = h.doer->Count();
  const auto applied = h.apply(kType, st, planned, Value());
  EXPECT_FALSE(applied.diagnostics.HasError());
  EXPECT_TRUE(applied.new_state.IsNull());
  EXPECT_EQ(h.doer->Count(), sent);
}

// The first apply from no state reads 1 TB, PUTs reserved_tb 6, takes the bytes from the PUT
// answer and records applied_tb "6" in private state.
TEST_F(ReservationTest, ApplyOrdersOnlyGrowthAndRecordsWhatItApplied) {
  platformHolds(storageJSON(1));
  auto planned = h.plan(kType, Value(), config(6));
  s.on("PUT /object-storage", Reply::Status(200, storageJSON(6)));
  auto applied = h.apply(kType, Value(), planned, config(6));
  ASSERT_FALSE(applied.diagnostics.HasError()) << applied.diagnostics.items()[0].detail;
  EXPECT_EQ(h.doer->Last().body.value_or(""), R"({"reserved_tb":6})");
  EXPECT_TRUE(applied.new_state.Equals(state(6)));
  fw::Diagnostics d;
  EXPECT_EQ(fw::PrivateState::Decode(applied.private_state, d).GetKey("applied_tb", d).value_or(""), "6");

  // The same value orders nothing.
  applies = 0;
  platformHolds(storageJSON(6));
  // Planned and applied against the recorded private state: an unchanged size sends no PUT.
  planned = h.plan(kType, state(6), config(6), applied.private_state);
  const int puts = s.count("PUT /object-storage");
  applied = h.apply(kType, state(6), planned, config(6));
  ASSERT_FALSE(applied.diagnostics.HasError());
  EXPECT_EQ(s.count("PUT /object-storage"), puts);

  // A raise made outside between plan and apply: refused without an order.
  applies = 0;
  // The platform grows to 11 TB after the plan was made for 6. Apply reads again and refuses with
  // no PUT.
  platformHolds(storageJSON(11));
  applied = h.apply(kType, state(6), planned, config(6));
  ASSERT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{"The reservation cannot be lowered"});
  EXPECT_EQ(applied.diagnostics.items()[0].detail,
            "The project reserves 11 TB, more than the 6 TB in the configuration, and a reservation only grows. "
            "Nothing was ordered or changed. Write reserved_tb = 11.");
  EXPECT_EQ(s.count("PUT /object-storage"), puts);
}

// A failed order leaves null state and empty private state. The two 402 codes get their own texts,
// and any other code gets the generic summary. Afterwards a successful apply makes every later
// apply in the run count as a second reservation.
TEST_F(ReservationTest, OrderFailuresAndTheSecondReservation) {
  platformHolds(storageJSON(1));
  const auto planned = h.plan(kType, Value(), config(6));
  struct Case {
    Reply reply;
    std::string summary;
    std::string detailStart;  // the platform's text follows
  };
  const std::vector<Case> cases = {
      {Reply::Problem(402, "client_has_debt"), "The account has unpaid invoices",
       "Storage is not ordered while invoices are unpaid; nothing was ordered. Pay them in the client area and apply "
       "again.\n\nkalvora API: client_has_debt"},
      {Reply::Problem(402, "card_verification_required"), "A payment method is needed to order storage",
       "The account has no verified card and no credit, so the reservation was not raised and nothing was ordered. "
       "Add a card or credit in the client area and apply again.\n\nkalvora API: card_verification_required"},
      {Reply::Problem(502, "bad_gateway"), "Could not raise the storage reservation", "kalvora API: bad_gateway"},
  };
  for (const auto& c : cases) {
    // Reset in each case so that each failing apply is the first of its run.
    applies = 0;
    s.clear("PUT /object-storage");
    s.on("PUT /object-storage", c.reply);
    const auto applied = h.apply(kType, Value(), planned, config(6));
    ASSERT_EQ(errorSummaries(applied.diagnostics), std::vector<std::string>{c.summary});
    EXPECT_EQ(applied.diagnostics.items()[0].detail.rfind(c.detailStart, 0), 0u)
        << applied.diagnostics.items()[0].detail;
    EXPECT_TRUE(applied.new_state.IsNull());
    EXPECT_TRUE(applied.private_state.empty());
  }

  // Two in one run: the second apply is refused before it reads anything,
  // and a third one counts the refused one too.
  applies = 0;
  s.clear("PUT /object-storage");
  s.on("PUT /object-storage", Reply::Status(200, storageJSON(6)));
  // This apply succeeds, and the counter reads 1 afterwards.
  ASSERT_FALSE(h.apply(kType, Value(), planned, config(6)).diagnostics.HasError());
  const int reads = s.count("GET /object-storage");
  // Refused applies still go through the counter, so the reported counts are 2 and then 3.
  for (int n : {2, 3}) {
    const auto second = h.apply(kType, Value(), planned, config(6));
    ASSERT_EQ(errorSummaries(second.diagnostics),
              std::vector<std::string>{"More than one storage reservation in the configuration"});
    EXPECT_NE(second.diagnostics.items()[0].detail.find("has already been applied " + std::to_string(n) + " times"),
              std::string::npos);
  }
  // No refused apply issued a GET, so the refusal happens before any read.
  EXPECT_EQ(s.count("GET /object-storage"), reads);
}

// Only the exact lowercase word "project" imports: case, a leading space, digits and the empty ID
// are all refused. The detail quotes the ID via GoQuote, and no GET is made for a refused ID.
TEST_F(ReservationTest, ImportTakesOnlyTheWordProject) {
  for (const std::string id : {"Project", " project", "7", ""}) {
    const auto out = h.engine.ImportResourceState(base::Context::Background(), kType, id, {});
    ASSERT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Invalid ID: storage reservation"}) << id;
    EXPECT_NE(out.diagnostics.items()[0].detail.find("Got " + fw::GoQuote(id) + ".\n\nIf you meant a different"),
              std::string::npos);
  }
  EXPECT_EQ(s.count("GET /object-storage"), 0);

  // Import keeps the odd byte count (4 * kTB + 7) exactly and reads 4 TB. It records applied_tb
  // "4" and writes no "adopted" key.
  platformHolds(storageJSON(4, 4 * kTB + 7));
  const auto out = h.engine.ImportResourceState(base::Context::Background(), kType, "project", {});
  ASSERT_FALSE(out.diagnostics.HasError());
  EXPECT_TRUE(out.state.Attr("reserved_tb").Equals(Value::Int(4)));
  EXPECT_TRUE(out.state.Attr("reserved_bytes").Equals(Value::Int(4 * kTB + 7)));
  fw::Diagnostics d;
  const auto priv = fw::PrivateState::Decode(out.private_state, d);
  EXPECT_EQ(priv.GetKey("applied_tb", d).value_or(""), "4");
  EXPECT_FALSE(priv.GetKey("adopted", d).has_value());

  s.clear("GET /object-storage");
  s.on("GET /object-storage", Reply::Problem(403, "forbidden"));
  EXPECT_EQ(errorSummaries(h.engine.ImportResourceState(base::Context::Background(), kType, "project", {}).diagnostics),
            std::vector<std::string>{"Could not read the storage reservation"});
}

// Read copies 12 TB from the platform and leaves private applied_tb at 10. A 404 gives an error
// but keeps the prior state rather than removing it.
TEST_F(ReservationTest, ReadCopiesThePlatformAndNeverRemoves) {
  platformHolds(storageJSON(12));
  auto out = h.read(kType, state(10), privateWith("10"));
  ASSERT_FALSE(out.diagnostics.HasError());
  EXPECT_TRUE(out.new_state.Equals(state(12)));
  fw::Diagnostics d;
  EXPECT_EQ(fw::PrivateState::Decode(out.private_state, d).GetKey("applied_tb", d).value_or(""), "10");
  s.clear("GET /object-storage");
  s.on("GET /object-storage", Reply::Problem(404, "not_found"));
  out = h.read(kType, state(10));
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"The project is unavailable"});
  EXPECT_TRUE(out.new_state.Equals(state(10)));
}

// The schema accepts 0 through 1048576 (2^20) inclusive and rejects one step past each end.
TEST_F(ReservationTest, TheSchemaBoundsTheNumber) {
  auto validate = [&](int64_t tb) {
    return h.engine.ValidateResourceConfig(base::Context::Background(), kType, config(tb), {}).HasError();
  };
  EXPECT_TRUE(validate(-1));
  EXPECT_TRUE(validate(1048577));
  EXPECT_FALSE(validate(0));
  EXPECT_FALSE(validate(1048576));
}

}  // namespace
}  // namespace provider
