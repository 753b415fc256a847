/*
 * Tests the pricing data source against canned replies. The first reply is a slider type that has
 * limits, partial metered rates and one card model. The second is a plan type with no limits and
 * an empty metered map. The last two replies are errors. The cases check that absent fields become
 * null and that absent lists become known empty lists. They also check that the API's
 * `cpu`/`ram_gb` appear under the server's own names, and that a missing type is told apart from
 * other failures.
 */
#include "internal/provider/server_type_pricing_data_source.h"

#include <gtest/gtest.h>

#include "internal/provider/provider_testing.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

class PricingDataSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.configure().HasError()); }
  ProviderHarness h;
};

TEST_F(PricingDataSourceTest, PricingMapsTheAnswer) {
  // limits has no `gpus` and no `disk_gb_local`, so both must come out null; `cpu` and `ram_gb`
  // must appear as `cores` and `memory_gb`.
  h.doer->Push(Reply::Status(200, data(R"({"pricing_mode":"sliders","server_type_id":1,
    "limits":{"cpu":32,"ram_gb":128,"disk_gb_ceph":2000},
    "metered":{"cpu":{"hourly":0.01,"monthly":7.2},"windows_core":{"hourly":0.02}},
    "gpu_models":[{"key":"a100","name":"NVIDIA A100","memory_gb":80,"price":0}]})")));
  auto out = h.readData("kalvora_server_type_pricing", {{"server_type_id", Value::Int(1)}});
  ASSERT_FALSE(out.diagnostics.HasError());
  const auto& s = out.state;
  EXPECT_TRUE(s.Attr("pricing_mode").Equals(Value::String("sliders")));
  EXPECT_TRUE(s.Attr("limits").Attr("cores").Equals(Value::Int(32)));
  EXPECT_TRUE(s.Attr("limits").Attr("memory_gb").Equals(Value::Int(128)));
  EXPECT_TRUE(s.Attr("limits").Attr("gpus").IsNull());
  // `windows_core` has only an hourly rate, so its monthly side stays null instead of being
  // derived.
  EXPECT_TRUE(s.Attr("metered").Attr("windows_core").Attr("monthly").IsNull());
  EXPECT_TRUE(s.Attr("metered").Attr("cpu").Attr("monthly").Equals(Value::Float(7.2)));
  // The reply has no `plans` key, yet the list is known with zero elements.
  EXPECT_TRUE(s.Attr("plans").IsKnown());
  EXPECT_EQ(s.Attr("plans").Length(), 0u);
  EXPECT_EQ(s.Attr("gpu_packages").Length(), 0u);
  ASSERT_EQ(s.Attr("gpu_models").Length(), 1u);
  EXPECT_TRUE(s.Attr("gpu_models").Elements()[0].Attr("price").Equals(Value::Float(0)));

  // This reply has no `limits` and an empty `metered` object, giving a null limits object and a
  // known empty map.
  h.doer->Push(Reply::Status(200, data(R"({"pricing_mode":"plans","metered":{},
    "plans":[{"id":101,"name":"S","cores":2,"memory_gb":4,"disk_gb":40,"price":10}]})")));
  out = h.readData("kalvora_server_type_pricing", {{"server_type_id", Value::Int(2)}});
  ASSERT_FALSE(out.diagnostics.HasError());
  EXPECT_TRUE(out.state.Attr("limits").IsNull());
  EXPECT_TRUE(out.state.Attr("metered").IsKnown());
  EXPECT_EQ(out.state.Attr("metered").Length(), 0u);
  EXPECT_TRUE(out.state.Attr("plans").Elements()[0].Attr("id").Equals(Value::Int(101)));

  // A 404 with server_type_not_found gets its own summary, while a 500 falls back to the data
  // source's readFailure text.
  h.doer->Push(Reply::Problem(404, "server_type_not_found"));
  out = h.readData("kalvora_server_type_pricing", {{"server_type_id", Value::Int(99)}});
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Server type not found"});
  h.doer->Push(Reply::Problem(500, "internal_error"));
  out = h.readData("kalvora_server_type_pricing", {{"server_type_id", Value::Int(1)}});
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not read prices for the server type"});
}

}  // namespace
}  // namespace provider
