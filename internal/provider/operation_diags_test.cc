#include "internal/provider/operation_diags.h"

#include <gtest/gtest.h>

#include <atomic>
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

}  // namespace
}  // namespace provider
