#include "internal/provider/operation_diags.h"

#include <gtest/gtest.h>

#include <array>
#include <atomic>
#include <span>
#include <string_view>
#include <thread>

#include "base/testing.h"
#include "internal/klclient/problem.h"
#include "internal/klclient/testing/fake_doer.h"

namespace provider {
namespace {

namespace fw = framework;

fw::Diagnostics twoErrorsAndAWarning() {
  fw::Diagnostics d;
  d.AddAttributeError(fw::Path::Root("name"), "Could not add the SSH key", "first");
  d.AddWarning("The key was already in the pool", "a warning");
  d.AddError("Could not read the SSH key", "second");
  return d;
}

TEST(ExplainInterrupt, RewritesErrorsOnlyAfterAStop) {
  const std::string head =
      "The run was stopped (Ctrl-C or a stop signal) while the provider was waiting for the platform - this is not a "
      "platform failure. Whatever the platform had already accepted it finishes on its own.\nRun terraform plan when "
      "you are ready: it reads the real state and shows what is left to do.\n\nInterrupted step: ";
  auto [ctx, cancel] = base::WithCancel(base::Context::Background());
  cancel();
  auto d = twoErrorsAndAWarning();
  explainInterrupt(ctx, d);
  ASSERT_EQ(d.size(), 3u);
  EXPECT_EQ(d.items()[0].summary, "Terraform was interrupted before the platform finished");
  EXPECT_EQ(d.items()[0].detail, head + "Could not add the SSH key\nfirst");
  EXPECT_FALSE(d.items()[0].path.has_value());
  EXPECT_EQ(d.items()[1].severity, fw::Severity::kWarning);
  EXPECT_EQ(d.items()[1].summary, "The key was already in the pool");
  EXPECT_EQ(d.items()[2].detail, head + "Could not read the SSH key\nsecond");

  // Two errors that say the same become one.
  fw::Diagnostics same;
  same.AddAttributeError(fw::Path::Root("a"), "S", "D");
  same.AddAttributeError(fw::Path::Root("b"), "S", "D");
  explainInterrupt(ctx, same);
  EXPECT_EQ(same.size(), 1u);

  // A deadline, a live context, or no errors: nothing changes.
  auto [dctx, dcancel] = base::WithCancel(base::Context::Background());
  dcancel(base::DeadlineExceeded());
  auto kept = twoErrorsAndAWarning();
  explainInterrupt(dctx, kept);
  EXPECT_EQ(kept.items()[0].summary, "Could not add the SSH key");
  auto live = twoErrorsAndAWarning();
  explainInterrupt(base::Context::Background(), live);
  EXPECT_EQ(live.items()[2].summary, "Could not read the SSH key");
  fw::Diagnostics warnings;
  warnings.AddWarning("W", "w");
  explainInterrupt(ctx, warnings);
  EXPECT_EQ(warnings.items()[0].summary, "W");
}

base::Error apiError(int status, std::string code, std::string productHint = "") {
  auto e = std::make_shared<klclient::APIError>();
  e->Status = status;
  e->Code = std::move(code);
  e->ProductHint = std::move(productHint);
  return base::Error::FromDetail(e);
}

TEST(ServiceGoneDiag, TellsAGoneProjectFromAnotherProduct) {
  fw::Diagnostics d;
  serviceGoneDiag(d, apiError(404, "not_found"));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.items()[0].summary, "The project is unavailable");
  EXPECT_NE(d.items()[0].detail.find("Resources are NOT removed from state"), std::string::npos);
  EXPECT_NE(d.items()[0].detail.find("kalvora API: not_found"), std::string::npos);

  fw::Diagnostics p;
  serviceGoneDiag(p, apiError(404, "not_found", "This token belongs to an object storage project."));
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p.items()[0].summary, "The token belongs to a project of another product");
}

// A table in the shapes the resources use: one code, codes that share a
// text, values filled in at run time next to an API path left literal.
const FailureText<"server", "name"> kTexts[] = {
    {"disk_locked", "A snapshot holds the disk", "Remove the snapshot.\n\n"},
    {{"client_has_debt", "service_suspended"}, "The project is suspended", "Pay the invoice.\n\n"},
    {"not_a_router", "Server {server} is not a router",
     "See GET /v1/servers/{id}/router for {server}; {name} as written.\n\n"},
};

TEST(FailureByCode, ChoosesTheLineOfTheCodeAndFillsItsValues) {
  struct Case {
    const char* code;
    const char* summary;
    const char* detailBefore;  // the platform's own text follows it
  };
  const Case cases[] = {
      {"disk_locked", "A snapshot holds the disk", "Remove the snapshot.\n\n"},
      {"client_has_debt", "The project is suspended", "Pay the invoice.\n\n"},
      {"service_suspended", "The project is suspended", "Pay the invoice.\n\n"},
      // A value is put in as it is, never read again for names.
      {"not_a_router", "Server 7 is not a router", "See GET /v1/servers/{id}/router for 7; {server} as written.\n\n"},
      {"quota_exceeded", "Could not delete the disk", ""},
  };
  for (const auto& c : cases) {
    base::Error err = apiError(409, c.code);
    fw::Diagnostics d;
    failureByCode(d, err, kTexts, "Could not delete the disk", {{"server", "7"}, {"name", "{server}"}});
    ASSERT_EQ(d.size(), 1u) << c.code;
    EXPECT_EQ(d.items()[0].severity, fw::Severity::kError) << c.code;
    EXPECT_EQ(d.items()[0].summary, c.summary) << c.code;
    EXPECT_EQ(d.items()[0].detail, c.detailBefore + err.Message()) << c.code;
  }

  // A failure that is no API answer has no code: the fallback.
  fw::Diagnostics plain;
  failureByCode(plain, base::Error::New("connection reset"), kTexts, "Could not delete the disk",
                {{"server", "7"}, {"name", "web"}});
  ASSERT_EQ(plain.size(), 1u);
  EXPECT_EQ(plain.items()[0].summary, "Could not delete the disk");
  EXPECT_EQ(plain.items()[0].detail, "connection reset");
}

TEST(FailureByKnownCode, ReportsNothingForACodeOutsideTheTable) {
  fw::Diagnostics d;
  EXPECT_FALSE(failureByKnownCode(d, apiError(409, "quota_exceeded"), kTexts, {{"server", "7"}, {"name", "web"}}));
  EXPECT_EQ(d.size(), 0u);
  EXPECT_TRUE(failureByKnownCode(d, apiError(409, "disk_locked"), kTexts, {{"server", "7"}, {"name", "web"}}));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.items()[0].summary, "A snapshot holds the disk");

  // A table that fills nothing, as a span, the way a kind hands its own.
  static const FailureText<> kPlain[] = {{"router_port_vpn", "The public port covers the port of a VPN tunnel", ""}};
  const std::span<const FailureText<>> own = kPlain;
  fw::Diagnostics p;
  EXPECT_TRUE(failureByKnownCode(p, apiError(409, "router_port_vpn"), own));
  ASSERT_EQ(p.size(), 1u);
  EXPECT_EQ(p.items()[0].summary, "The public port covers the port of a VPN tunnel");
}

// The words in braces a text may hold are the names its table fills and the
// API path parameters it prints as written; any other would reach the user
// as braces, so a table holding one does not compile (the
// provider_failure_text_* tests compile testdata/failure_texts.cc to show
// it). This is the check the compiler runs on every line.
TEST(FailureTextCheck, FindsTheBraceWordsThatWouldReachTheUser) {
  const std::string_view serverAndNoun[] = {"server", "noun"};
  const struct {
    const char* text;
    std::span<const std::string_view> fills;
    std::string_view stray;
  } cases[] = {
      {"Server {server} is not a router", serverAndNoun, ""},
      {"Import it: terraform import <resource address> {server},<{noun} number>", serverAndNoun, ""},
      {"DELETE /v1/projects/{id}/tokens/{token_id} revokes it", {}, ""},
      {"take the address off with PATCH /v1/servers/{id}/network-interfaces/net0 and {\"ips\": []} {}", {}, ""},
      {"", {}, ""},
      // A misspelled placeholder, or one of a different case.
      {"Server {sever} is not a router", serverAndNoun, "{sever}"},
      {"Server {Server} is not a router", serverAndNoun, "{Server}"},
      // A name another table fills, in a table that fills nothing.
      {"GET /v1/servers/{server}/router/networks", {}, "{server}"},
      // A brace that does not close right after its word.
      {"Server {server is not a router", serverAndNoun, "{server"},
      {"Server {server) is not a router", serverAndNoun, "{server"},
      {"ends with {server", serverAndNoun, "{server"},
      // The first stray word is the one named.
      {"{server} {nuon} {kind}", serverAndNoun, "{nuon}"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(failure_text::strayBraceWord(c.text, c.fills), c.stray) << c.text;
  }
  static_assert(
      failure_text::strayBraceWord("Project {project} of {id}", std::array<std::string_view, 1>{"project"}).empty());
}

TEST(ApiCodes, MatchesItsCodesOnly) {
  constexpr ApiCodes codes{"project_busy", "quota_exceeded"};
  EXPECT_TRUE(codes.has(apiError(409, "quota_exceeded")));
  EXPECT_TRUE(codes.has("project_busy"));
  EXPECT_FALSE(codes.has(apiError(409, "project_bus")));
  // A failure without a code matches none, not the empty slots.
  EXPECT_FALSE(codes.has(base::Error::New("connection reset")));
  EXPECT_FALSE(codes.has(""));
}

}  // namespace
}  // namespace provider
