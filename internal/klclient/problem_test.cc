/*
 * Checks the text APIError assembles, white-space squashing and cutting, and Retry-After in its
 * number and date forms against a fixed now. It also checks how the predicates classify errors by
 * status and code, including through wrapping.
 */
#include "internal/klclient/problem.h"

#include <gtest/gtest.h>

namespace klclient {
namespace {

using namespace std::chrono_literals;

base::Error Err(int status, std::string code = "", Duration retry = 0s) {
  auto e = std::make_shared<APIError>();
  e->Status = status;
  e->Code = std::move(code);
  e->RetryAfter = retry;
  // Wraps the detail so the predicates can find it through AsAPIError.
  return base::Error::FromDetail(e);
}

TEST(APIErrorText, AssemblesEveryPieceInOrder) {
  APIError e;
  e.Status = 422;
  e.Code = "invalid_request";
  e.Title = "Invalid request";
  e.Detail = "two fields are wrong";
  e.InvalidParams = {{"name", "too long"}, {"cidr", "not a network"}};
  e.RequestID = "req-1";
  e.DocURL = "https://docs/errors/invalid_request";
  EXPECT_EQ(e.Error(),
            "kalvora API: invalid_request (Invalid request): two fields are wrong"
            "\n  field name: too long\n  field cidr: not a network\n  request ID: req-1"
            "\n  see https://docs/errors/invalid_request");
  e.ProductHint = std::string("Wrong product.");
  e.Hint = std::string("Wrong key.");
  // 41 covers the product hint and its blank line (16), the key hint and its blank line (12), and
  // the fixed prefix (13).
  EXPECT_EQ(e.Error().substr(0, 41), "Wrong product.\n\nWrong key.\n\nkalvora API: ");
}

TEST(APIErrorText, WithoutCodeNamesTheStatusAndBody) {
  APIError e;
  e.Status = 502;
  e.Body = "<html> bad gateway </html>";
  EXPECT_EQ(e.Error(), "kalvora API: HTTP 502\n  response body: <html> bad gateway </html>");
}

TEST(APIErrorText, SharedByReferenceShowsLaterHints) {
  auto e = std::make_shared<APIError>();
  e->Status = 404;
  e->Code = "not_found";
  base::Error err = base::Error::Wrap("reading: %w", base::Error::FromDetail(e));
  e->ProductHint = "Wrong product.";
  // The hint set after wrapping shows in the message, so the wrapped error refers to the same
  // APIError.
  EXPECT_EQ(err.Message(), "reading: Wrong product.\n\nkalvora API: not_found");
}

TEST(Squash, CollapsesWhiteSpaceAndCutsAtCodePoints) {
  // Tab, newline, no-break space and ideographic space all count as white space, and both ends are
  // dropped.
  EXPECT_EQ(squashForDiagnostic("  a\t\n b \u00a0 c\u3000d  ", 512), "a b c d");
  std::string exact(512, 'x');
  EXPECT_EQ(squashForDiagnostic(exact, 512), exact);
  // One character past 512 cuts at exactly 512 and appends the ellipsis.
  EXPECT_EQ(squashForDiagnostic(exact + "y", 512), exact + "...");
  // Multi-byte characters count once and are never split.
  std::string umlauts;
  for (int i = 0; i < 513; i++) umlauts += "\u00e4";
  std::string want;
  for (int i = 0; i < 512; i++) want += "\u00e4";
  // Each two-byte character counts once, so of 513 of them, 512 stay whole.
  EXPECT_EQ(squashForDiagnostic(umlauts, 512), want + "...");
  // A blank counts as a character too.
  EXPECT_EQ(squashForDiagnostic("ab cd", 3), "ab ...");
  // A max of 0 means no limit.
  EXPECT_EQ(squashForDiagnostic("abc", 0), "abc");
  // Bytes that are no UTF-8 come out as U+FFFD.
  EXPECT_EQ(squashForDiagnostic("a\xff"
                                "b\xc3",
                                512),
            "a\ufffdb\ufffd");
}

TEST(RetryAfter, Forms) {
  // A fixed now makes the date cases give exact durations, each counted from this instant.
  auto now = std::chrono::system_clock::from_time_t(1767225600);  // Thu, 01 Jan 2026 00:00:00 GMT
  struct Case {
    const char* value;
    Duration want;
  };
  for (const auto& tc : std::vector<Case>{
           {"120", 120s},
           {" 7 ", 7s},
           {"+5", 5s},
           {"-3", 0s},
           {"0", 0s},
           {"", 0s},
           {"soon", 0s},
           {"1.5", 0s},
           {"99999999999999999", Duration::max()},  // saturates instead of overflowing
           {"99999999999999999999999", 0s},         // not a 64-bit integer, no date either
           {"Thu, 01 Jan 2026 00:01:00 GMT", 60s},
           {"Wed, 31 Dec 2025 23:59:00 GMT", 0s},
           {"Thursday, 01-Jan-26 00:00:30 GMT", 30s},
           {"Thu Jan  1 00:00:45 2026", 45s},
           {"Thu, 01 Jan 2026 00:01:00 CET", 0s},
           {"Thu, 32 Jan 2026 00:01:00 GMT", 0s},
       }) {
    EXPECT_EQ(parseRetryAfter(tc.value, now), tc.want) << tc.value;
  }
}

TEST(Predicates, ClassifyByStatusAndCode) {
  struct Case {
    const char* name;
    base::Error err;
    bool notFound, busy, transient, inflight, certainlyNotRun;
  };
  // idempotency_in_progress on a 409 is busy, transient and in flight, yet never certainly unrun.
  // On a 400 all five are false, since busy needs 409 and the exclusion ignores status.
  std::vector<Case> cases = {
      {"429 without code", Err(429), false, true, true, false, false},
      {"409 network_busy", Err(409, "network_busy"), false, true, true, false, false},
      {"409 other", Err(409, "name_taken"), false, false, false, false, false},
      {"423", Err(423, "locked"), false, false, false, false, false},
      {"503", Err(503, "maintenance"), false, false, true, false, false},
      {"500", Err(500), false, false, false, false, false},
      {"502", Err(502), false, false, false, false, false},
      {"404 not_found", Err(404, "not_found"), true, false, false, false, true},
      {"409 idempotency_in_progress", Err(409, "idempotency_in_progress"), false, true, true, true, false},
      {"400 idempotency_in_progress", Err(400, "idempotency_in_progress"), false, false, false, false, false},
      {"403 project_mismatch", Err(403, "project_mismatch"), false, false, false, false, true},
      {"no code", Err(400), false, false, false, false, false},
      {"no APIError", base::Error::New("network down"), false, false, false, false, false},
  };
  for (const auto& tc : cases) {
    EXPECT_EQ(IsNotFound(tc.err), tc.notFound) << tc.name;
    EXPECT_EQ(IsBusy(tc.err), tc.busy) << tc.name;
    EXPECT_EQ(IsTransient(tc.err), tc.transient) << tc.name;
    EXPECT_EQ(IsInflight(tc.err), tc.inflight) << tc.name;
    EXPECT_EQ(HandlerCertainlyNotRun(tc.err), tc.certainlyNotRun) << tc.name;
  }
}

TEST(Predicates, FindTheErrorThroughWrapping) {
  // Two layers of wrapping, and the predicates still reach the inner APIError.
  base::Error wrapped = base::Error::Wrap("outer: %w", base::Error::Wrap("inner: %w", Err(404, "server_not_found")));
  EXPECT_TRUE(Gone(wrapped, "server_not_found"));
  EXPECT_FALSE(Gone(wrapped, "ip_not_found"));
  // Gone requires status 404, so the same code on 410 fails.
  EXPECT_FALSE(Gone(Err(410, "server_not_found"), "server_not_found"));
  EXPECT_EQ(ErrorCode(wrapped), "server_not_found");
  // An empty error holds no APIError and gives the empty code.
  EXPECT_EQ(ErrorCode(base::Error()), "");
  EXPECT_TRUE(HostSelectionUnsupported(Err(400, "host_not_supported")));
  EXPECT_TRUE(IpInUse(Err(409, "ip_in_use")));
  EXPECT_TRUE(ProjectProvisioning(Err(409, "service_provisioning")));
  // service_provisioning counts as provisioning only on a 409.
  EXPECT_FALSE(ProjectProvisioning(Err(503, "service_provisioning")));
  EXPECT_EQ(RetryDelay(Err(429, "", 7s)), std::optional<Duration>(7s));
  // A zero delay gives nullopt rather than 0s.
  EXPECT_EQ(RetryDelay(Err(429)), std::nullopt);
}

// Pins the size of the set, so adding or removing a code means updating this count.
TEST(Predicates, PreHandlerSetHasTheTwentyTwoCodes) { EXPECT_EQ(preHandlerCodes().size(), 22u); }

}  // namespace
}  // namespace klclient
