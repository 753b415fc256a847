/*
 * Drives the projects data source through the provider harness. Each test queues scripted HTTP
 * replies on the fake sender, reads the data source through the engine, and checks the request
 * that was sent and the state that came back. SetUp configures the provider first, because the
 * skeleton refuses a read without a client.
 */
#include "internal/provider/projects_data_source.h"

#include <gtest/gtest.h>

#include "internal/provider/provider_testing.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

const std::string kType = "kalvora_projects";

class ProjectsDataSourceTest : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_FALSE(h.configure().HasError()); }
  ProviderHarness h;
};

TEST_F(ProjectsDataSourceTest, ListsTheProjectsInTheAnswersOrder) {
  // The projects arrive out of id order, and the state must keep the answer's order, so id 9 stays
  // first. The first project has labels but no creation time and the second the reverse. Both
  // carry a product field that the entries have no attribute for.
  h.doer->Push(Reply::Status(
      200, data("[{\"id\":9,\"name\":\"b\",\"status\":\"Pending\",\"labels\":[\"x\",\"Y\"],\"product\":\"vdc\"},"
                "{\"id\":3,\"name\":\"a\",\"status\":\"Active\",\"product\":\"vdc\","
                "\"created_at\":\"2026-01-01T00:00:00Z\"}]")));
  const auto out = h.readData(kType, {});
  ASSERT_FALSE(out.diagnostics.HasError());
  EXPECT_EQ(h.doer->Last().url.find('?'), std::string::npos);  // no filter sent
  // The account-wide listing carries no project header.
  EXPECT_TRUE(h.doer->Last().headers.Get("Kalvora-Project").empty());
  const auto& rows = out.state.Attr("projects").Elements();
  ASSERT_EQ(rows.size(), 2u);
  EXPECT_TRUE(rows[0].Attr("id").Equals(Value::Int(9)));
  EXPECT_TRUE(rows[0].Attr("labels").Equals(Value::List(fw::Type::String(), {Value::String("x"), Value::String("Y")})));
  EXPECT_TRUE(rows[0].Attr("created_at").IsNull());
  EXPECT_TRUE(rows[1].Attr("id").Equals(Value::Int(3)));
  // A project with no labels in the answer yields a known empty list, not null.
  EXPECT_TRUE(rows[1].Attr("labels").Equals(Value::List(fw::Type::String(), {})));
  EXPECT_TRUE(rows[1].Attr("created_at").Equals(Value::String("2026-01-01T00:00:00Z")));

  // An empty answer to a filtered read still gives a known, empty list, and the configured label
  // is written back to state unchanged.
  h.doer->Push(Reply::Status(200, data("[]")));
  const auto empty = h.readData(kType, {{"label", Value::String("web.Tier")}});
  ASSERT_FALSE(empty.diagnostics.HasError());
  EXPECT_NE(h.doer->Last().url.find("?label=web.Tier"), std::string::npos) << h.doer->Last().url;
  EXPECT_TRUE(empty.state.Attr("projects").IsKnown());
  EXPECT_EQ(empty.state.Attr("projects").Length(), 0u);
  EXPECT_TRUE(empty.state.Attr("label").Equals(Value::String("web.Tier")));
}

TEST_F(ProjectsDataSourceTest, FailuresAndBadLabels) {
  // A 403 problem makes the summary the data source's readFailure, and the detail carries the
  // platform's code.
  h.doer->Push(Reply::Problem(403, "account_key_required"));
  const auto out = h.readData(kType, {});
  ASSERT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not list the projects of the account"});
  EXPECT_NE(out.diagnostics.items()[0].detail.find("account_key_required"), std::string::npos);

  // Each label breaks one rule. The empty string and the 51-character one fail the 1 to 50 length
  // validator, and the space fails the pattern.
  for (const std::string& label : std::vector<std::string>{"", "a b", std::string(51, 'a')}) {
    const auto d = h.engine.ValidateDataSourceConfig(base::Context::Background(), kType,
                                                     h.dataSourceObject(kType, {{"label", Value::String(label)}}));
    EXPECT_TRUE(d.HasError()) << label;
  }
  // Unlike the resource's labels, the filter takes the reserved prefix.
  EXPECT_FALSE(h.engine
                   .ValidateDataSourceConfig(base::Context::Background(), kType,
                                             h.dataSourceObject(kType, {{"label", Value::String("qv-auto")}}))
                   .HasError());
}

}  // namespace
}  // namespace provider
