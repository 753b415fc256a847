// The one-per-project count lives for the whole process, so this binary holds
// the only test that applies kalvora_project_backup_policy through the engine.
#include <gtest/gtest.h>

#include "internal/provider/project_backup_policy_resource.h"
#include "internal/provider/provider_testing.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

const std::string kType = "kalvora_project_backup_policy";

TEST(ProjectBackupSingletonTest, TheSecondApplyOfTheProcessIsRefused) {
  ProviderHarness h;
  ASSERT_FALSE(h.configure().HasError());
  const Value cfg = h.resourceObject(kType, {{"enabled", Value::Bool(true)}});
  const auto planned = h.plan(kType, Value(), cfg);

  h.doer->Push(Reply::Status(200, data(R"({"enabled":true})")));
  auto applied = h.apply(kType, Value(), planned, cfg);
  ASSERT_FALSE(applied.diagnostics.HasError());
  EXPECT_TRUE(applied.new_state.Equals(cfg));
  EXPECT_EQ(h.doer->Count(), 1u);

  // A second resource of the type, even under another provider configuration.
  ProviderHarness other;
  ASSERT_FALSE(other.configure().HasError());
  applied = other.apply(kType, Value(), planned, cfg);
  ASSERT_EQ(errorSummaries(applied.diagnostics),
            std::vector<std::string>{"More than one project backup default in the configuration"});
  EXPECT_EQ(applied.diagnostics.items()[0].detail.rfind(
                "The `kalvora_project_backup_policy` resource has already been applied 2 times in this run", 0),
            0u);
  EXPECT_TRUE(applied.new_state.IsNull());
  EXPECT_EQ(other.doer->Count(), 0u);
}

}  // namespace
}  // namespace provider
