/*
 * Tests kalvora_server_types against canned replies. One case checks that the list keeps the order
 * of the platform's reply and that an empty array gives a known empty list. Another checks that a
 * failed call ends in the data source's own summary.
 */
#include "internal/provider/server_types_data_source.h"

#include <gtest/gtest.h>

#include "internal/provider/provider_testing.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

class ServerTypesDataSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.configure().HasError()); }
  ProviderHarness h;
};

TEST_F(ServerTypesDataSourceTest, ListsEveryTypeInThePlatformsOrder) {
  // Two types in this order, so index 0 must be "Vantor Server" and index 1 must have id 4.
  h.doer->Push(Reply::Status(200, data(R"([
    {"id":1,"name":"Vantor Server","description":"Sized freely","pricing_mode":"sliders","gpu":false},
    {"id":4,"name":"Vantor GPU Flex","description":"Cards of your choice","pricing_mode":"sliders","gpu":true}
  ])")));
  auto out = h.readData("kalvora_server_types", {});
  ASSERT_FALSE(out.diagnostics.HasError());
  const auto& list = out.state.Attr("server_types");
  ASSERT_EQ(list.Length(), 2u);
  EXPECT_TRUE(list.Elements()[0].Attr("name").Equals(Value::String("Vantor Server")));
  EXPECT_TRUE(list.Elements()[1].Attr("id").Equals(Value::Int(4)));
  EXPECT_TRUE(list.Elements()[1].Attr("gpu").Equals(Value::Bool(true)));

  // An empty array must give a known list of length zero, not null.
  h.doer->Push(Reply::Status(200, data("[]")));
  out = h.readData("kalvora_server_types", {});
  ASSERT_FALSE(out.diagnostics.HasError());
  EXPECT_TRUE(out.state.Attr("server_types").IsKnown());
  EXPECT_EQ(out.state.Attr("server_types").Length(), 0u);
}

TEST_F(ServerTypesDataSourceTest, AFailedListIsReported) {
  // A 500 reply is reported with the data source's readFailure summary.
  h.doer->Push(Reply::Problem(500, "internal_error"));
  const auto out = h.readData("kalvora_server_types", {});
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not list the server types"});
}

}  // namespace
}  // namespace provider
