/*
 * Drives kalvora_images through the provider harness. The tests check filtering by kind, the empty
 * result when nothing matches, validation of the kind before any request, and the summaries of a
 * failed listing. Each read consumes one pushed reply.
 */
#include "internal/provider/images_data_source.h"

#include <gtest/gtest.h>

#include "internal/provider/provider_testing.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

class ImagesDataSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.configure().HasError()); }
  ProviderHarness h;
};

TEST_F(ImagesDataSourceTest, ImagesFilterByKind) {
  h.doer->Push(Reply::Status(200, data(R"([
    {"id":"ubuntu-24.04","name":"Ubuntu 24.04","type":"os","category":"linux","admin_user":"root","licensed":false,
     "recommended":{}},
    {"id":"debian-12","name":"Debian 12","type":"os","category":"linux","admin_user":"root","licensed":false,
     "recommended":{}},
    {"id":"uiso-9","name":"my.iso","type":"useriso","category":"","admin_user":"","licensed":false,"recommended":{}}
  ])")));
  // Two of the three images are of kind os, so the user ISO is dropped.
  auto out = h.readData("kalvora_images", {{"server_type_id", Value::Int(1)}, {"type", Value::String("os")}});
  ASSERT_FALSE(out.diagnostics.HasError());
  ASSERT_EQ(out.state.Attr("images").Length(), 2u);
  // Platform order is kept, so Debian, second in the reply, is second in the list.
  EXPECT_TRUE(out.state.Attr("images").Elements()[1].Attr("id").Equals(Value::String("debian-12")));
  EXPECT_TRUE(out.state.Attr("type").Equals(Value::String("os")));

  h.doer->Push(Reply::Status(200, data(R"([{"id":"ubuntu-24.04","name":"Ubuntu 24.04","type":"os","category":"linux",
    "admin_user":"root","licensed":false,"recommended":{}}])")));
  // The single image is of kind os, so the useriso filter keeps nothing.
  out = h.readData("kalvora_images", {{"server_type_id", Value::Int(2)}, {"type", Value::String("useriso")}});
  ASSERT_FALSE(out.diagnostics.HasError());
  EXPECT_TRUE(out.state.Attr("images").IsKnown());
  // An empty result is a known list of length 0, not null.
  EXPECT_EQ(out.state.Attr("images").Length(), 0u);

  // The kind is checked before any request.
  auto d = h.engine.ValidateDataSourceConfig(
      base::Context::Background(), "kalvora_images",
      h.dataSourceObject("kalvora_images", {{"server_type_id", Value::Int(1)}, {"type", Value::String("OS")}}));
  EXPECT_TRUE(d.HasError());
}

TEST_F(ImagesDataSourceTest, AFailedListIsReportedAsTheTypesRead) {
  h.doer->Push(Reply::Problem(500, "internal_error"));
  auto out = h.readData("kalvora_images", {{"server_type_id", Value::Int(1)}});
  // A 500 is reported under the data source's general read-failure summary.
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not list images for the server type"});

  h.doer->Push(Reply::Problem(404, "server_type_not_found"));
  out = h.readData("kalvora_images", {{"server_type_id", Value::Int(77)}});
  // A 404 for the server type gets the more specific summary instead.
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Server type not found"});
}

}  // namespace
}  // namespace provider
