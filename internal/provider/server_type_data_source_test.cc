/*
 * Tests kalvora_server_type through a provider harness whose HTTP doer answers with pushed
 * replies, one per readData call. The tests cover a case-insensitive name lookup that returns the
 * platform's spelling, the not-found and ambiguous messages word for word, a failed list request,
 * and the exactly-one check on id and name.
 */
#include "internal/provider/server_type_data_source.h"

#include <gtest/gtest.h>

#include "internal/provider/provider_testing.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

// The two types differ in id, name and gpu, so a match on the wrong row would show in every
// checked attribute.
const char* const kTypes = R"([
  {"id":1,"name":"Vantor Server","description":"Sized freely","pricing_mode":"sliders","gpu":false},
  {"id":4,"name":"Vantor GPU Flex","description":"Cards of your choice","pricing_mode":"sliders","gpu":true}
])";

class ServerTypeDataSourceTest : public ::testing::Test {
 protected:
  // Every test needs a configured provider, so a configure error stops the test here.
  void SetUp() override { ASSERT_FALSE(h.configure().HasError()); }
  ProviderHarness h;
};

TEST_F(ServerTypeDataSourceTest, FindsANameInAnotherCaseWithThePlatformsSpelling) {
  h.doer->Push(Reply::Status(200, data(kTypes)));
  const auto out = h.readData("kalvora_server_type", {{"name", Value::String("vantor gpu FLEX")}});
  ASSERT_FALSE(out.diagnostics.HasError());
  EXPECT_TRUE(out.state.Attr("id").Equals(Value::Int(4)));
  EXPECT_TRUE(out.state.Attr("name").Equals(Value::String("Vantor GPU Flex")));
  EXPECT_TRUE(out.state.Attr("gpu").Equals(Value::Bool(true)));
  EXPECT_TRUE(out.state.Attr("pricing_mode").Equals(Value::String("sliders")));
  // Checks that the request went to the type list: the URL must end in "/server-types", compared
  // through the position of the last match against the length difference.
  EXPECT_EQ(h.doer->Last().url.find("/server-types"), h.doer->Last().url.size() - std::string("/server-types").size());
}

TEST_F(ServerTypeDataSourceTest, ReportsNoneAndSeveralMatches) {
  h.doer->Push(Reply::Status(200, data(kTypes)));
  // id 9 is absent, so the detail lists both types as "1 Vantor Server, 4 Vantor GPU Flex". The
  // error carries no attribute path.
  auto out = h.readData("kalvora_server_type", {{"id", Value::Int(9)}});
  ASSERT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Server type not found"});
  EXPECT_EQ(out.diagnostics.items()[0].detail,
            "Asked for id = 9. Available to this project: 1 Vantor Server, 4 Vantor GPU Flex.\n\nRestricted types are "
            "visible only to the projects they are opened to.");
  EXPECT_FALSE(out.diagnostics.items()[0].path.has_value());

  h.doer->Push(Reply::Status(200, data("[]")));
  // An empty list gives "none", and the quote in the name shows GoQuote's escaping. rfind(..., 0)
  // == 0 checks only the start of the detail.
  out = h.readData("kalvora_server_type", {{"name", Value::String("x\"y")}});
  ASSERT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Server type not found"});
  EXPECT_EQ(out.diagnostics.items()[0].detail.rfind(R"(Asked for name = "x\"y". Available to this project: none.)", 0),
            0u);

  // Two names that differ only in case both match "std", which gives the ambiguity error with the
  // count 2.
  h.doer->Push(Reply::Status(200, data(R"([{"id":1,"name":"Std","description":"","pricing_mode":"plans","gpu":false},
                                            {"id":2,"name":"STD","description":"","pricing_mode":"plans","gpu":false}])")));
  out = h.readData("kalvora_server_type", {{"name", Value::String("std")}});
  ASSERT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"More than one server type matches"});
  EXPECT_EQ(out.diagnostics.items()[0].detail,
            R"(Asked for name = "std", matched 2. Give the ID instead of the name.)");

  // A 403 is not a not-found answer, so it surfaces under the data source's readFailure summary.
  h.doer->Push(Reply::Problem(403, "forbidden"));
  out = h.readData("kalvora_server_type", {{"id", Value::Int(1)}});
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not list the server types"});
}

TEST_F(ServerTypeDataSourceTest, ExactlyOneOfIDAndNameIsChecked) {
  // Setting both id and name, and setting neither, must each fail validation before any request is
  // made.
  auto d = h.engine.ValidateDataSourceConfig(
      base::Context::Background(), "kalvora_server_type",
      h.dataSourceObject("kalvora_server_type", {{"id", Value::Int(1)}, {"name", Value::String("x")}}));
  EXPECT_TRUE(d.HasError());
  d = h.engine.ValidateDataSourceConfig(base::Context::Background(), "kalvora_server_type",
                                        h.dataSourceObject("kalvora_server_type", {}));
  EXPECT_TRUE(d.HasError());
}

}  // namespace
}  // namespace provider
