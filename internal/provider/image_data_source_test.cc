/*
 * Drives kalvora_image through the provider harness against queued HTTP replies. The tests check a
 * lookup by name in any case and by exact identifier, the texts of the not-found and ambiguity
 * errors, and the mapping of a 404 for the server type. Each read takes the next pushed reply, so
 * a reply must be pushed before every readData.
 */
#include "internal/provider/image_data_source.h"

#include <gtest/gtest.h>

#include "internal/provider/provider_testing.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

// Ubuntu has minimums and a full recommendation; Debian has neither cores nor a recommendation;
// the third entry is a user ISO. Together they cover both set and null values.
const char* const kImages = R"([
  {"id":"ubuntu-24.04","name":"Ubuntu 24.04","type":"os","category":"linux","admin_user":"root","licensed":false,
   "min_cores":1,"min_disk_gb":10,"recommended":{"cores":2,"disk_gb":40,"memory_gb":4}},
  {"id":"debian-12","name":"Debian 12","type":"os","category":"linux","admin_user":"root","licensed":false,
   "min_disk_gb":10,"recommended":{}},
  {"id":"uiso-9","name":"my.iso","type":"useriso","category":"","admin_user":"","licensed":false,"recommended":{}}
])";

class ImageDataSourceTest : public ::testing::Test {
 protected:
  // A failed configure stops the test before any data source is read.
  void SetUp() override { ASSERT_FALSE(h.configure().HasError()); }
  ProviderHarness h;
};

TEST_F(ImageDataSourceTest, FindsByNameIgnoringCaseAndFillsEverything) {
  h.doer->Push(Reply::Status(200, data(kImages)));
  const auto out =
      h.readData("kalvora_image", {{"server_type_id", Value::Int(1)}, {"name", Value::String("UBUNTU 24.04")}});
  ASSERT_FALSE(out.diagnostics.HasError());
  const auto& s = out.state;
  EXPECT_TRUE(s.Attr("id").Equals(Value::String("ubuntu-24.04")));
  EXPECT_TRUE(s.Attr("name").Equals(Value::String("Ubuntu 24.04")));
  EXPECT_TRUE(s.Attr("min_cores").Equals(Value::Int(1)));
  // min_memory_gb is absent from the reply, so it must be null, not 0.
  EXPECT_TRUE(s.Attr("min_memory_gb").IsNull());
  EXPECT_TRUE(s.Attr("recommended_memory_gb").Equals(Value::Int(4)));
  EXPECT_TRUE(s.Attr("server_type_id").Equals(Value::Int(1)));
  // The server type from the configuration must appear in the path of the request.
  EXPECT_NE(h.doer->Last().url.find("/server-types/1/images"), std::string::npos);

  h.doer->Push(Reply::Status(200, data(kImages)));
  const auto debian =
      h.readData("kalvora_image", {{"server_type_id", Value::Int(1)}, {"id", Value::String("debian-12")}});
  ASSERT_FALSE(debian.diagnostics.HasError());
  // An empty recommended object gives null suggestions.
  EXPECT_TRUE(debian.state.Attr("recommended_cores").IsNull());
  EXPECT_TRUE(debian.state.Attr("recommended_disk_gb").IsNull());
}

TEST_F(ImageDataSourceTest, IdentifiersCompareExactly) {
  h.doer->Push(Reply::Status(200, data(kImages)));
  // Only the first letter's case differs, and identifiers compare exactly, so there is no match.
  const auto out = h.readData("kalvora_image", {{"server_type_id", Value::Int(1)}, {"id", Value::String("Debian-12")}});
  ASSERT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Image not found"});
  // The count is of all three images of the type, not of near matches.
  EXPECT_EQ(out.diagnostics.items()[0].detail,
            "Server type 1 has no image with id = \"Debian-12\". The type has 3 images in total.\n\nThe list is in the "
            "response of GET /v1/server-types/1/images, or in the kalvora_images data source.");
}

TEST_F(ImageDataSourceTest, SeveralMatchesAndUnknownTypes) {
  // The two names differ only in case, so a case-insensitive search for "same" hits both.
  h.doer->Push(Reply::Status(200, data(R"([{"id":"a","name":"Same","type":"os","category":"","admin_user":"",
    "licensed":false,"recommended":{}},{"id":"b","name":"SAME","type":"os","category":"","admin_user":"",
    "licensed":false,"recommended":{}}])")));
  auto out = h.readData("kalvora_image", {{"server_type_id", Value::Int(1)}, {"name", Value::String("same")}});
  ASSERT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"More than one image matches"});
  EXPECT_EQ(out.diagnostics.items()[0].detail, "Matched: a, b. Give the identifier instead of the name.");

  h.doer->Push(Reply::Problem(404, "server_type_not_found"));
  out = h.readData("kalvora_image", {{"server_type_id", Value::Int(77)}, {"name", Value::String("x")}});
  ASSERT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Server type not found"});
  // Only the start of the detail is fixed; the API's own text follows "kalvora API: ".
  EXPECT_EQ(out.diagnostics.items()[0].detail.rfind(
                "Server type 77 is not available to this project, or does not exist.\n\nkalvora API: ", 0),
            0u);
}

}  // namespace
}  // namespace provider
