/*
 * Tests for the kalvora_server_type_hosts data source, run through ProviderHarness, which queues
 * canned replies on h.doer and records each request it sends. The cases cover four things: a
 * half-given order is refused before any request; host rows carry `fits` and `reason` only when an
 * order is given; API error codes map to their own summaries; and `memory_mb` is checked at
 * validation. Each fixture configures the provider first, so a read starts from a working client.
 */
#include "internal/provider/server_type_hosts_data_source.h"

#include <gtest/gtest.h>

#include "internal/provider/provider_testing.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

class CatalogueExtrasTest : public ::testing::Test {
 protected:
  // A failed configure stops the test here, so later failures always come from the data source
  // itself.
  void SetUp() override { ASSERT_FALSE(h.configure().HasError()); }
  ProviderHarness h;
};

// Only some of the order fields are given (`gpus` without `gpu_model`, then the reverse), so an
// order needs its GPU fields together.
TEST_F(CatalogueExtrasTest, HalfAnOrderFailsBeforeAnyRequest) {
  auto out = h.readData("kalvora_server_type_hosts", {{"server_type_id", Value::Int(4)}, {"gpus", Value::Int(2)}});
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Incomplete order for the host list"});
  out = h.readData("kalvora_server_type_hosts",
                   {{"server_type_id", Value::Int(4)}, {"gpu_model", Value::String("a100")}});
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Incomplete order for the host list"});
  // A count of zero proves the incomplete order is refused before any HTTP request is made.
  EXPECT_EQ(h.doer->Count(), 0u);
}

TEST_F(CatalogueExtrasTest, HostsCarryTheVerdictOnlyForAnOrder) {
  h.doer->Push(Reply::Status(200, data(R"({"host_selection":true,"hosts":[
    {"name":"node-1","accepting":true},{"name":"node-3","accepting":false}]})")));
  auto out = h.readData("kalvora_server_type_hosts", {{"server_type_id", Value::Int(4)}});
  ASSERT_FALSE(out.diagnostics.HasError());
  // With no order fields the request URL has no query string at all.
  EXPECT_EQ(h.doer->Last().url.find('?'), std::string::npos);  // nothing of an order is sent
  const auto& hosts = out.state.Attr("hosts");
  ASSERT_EQ(hosts.Length(), 2u);
  // Without an order the host rows leave `fits` and `reason` null, because there is nothing to
  // judge a fit against.
  EXPECT_TRUE(hosts.Elements()[0].Attr("fits").IsNull());
  EXPECT_TRUE(hosts.Elements()[0].Attr("reason").IsNull());
  EXPECT_TRUE(hosts.Elements()[1].Attr("accepting").Equals(Value::Bool(false)));
  EXPECT_TRUE(out.state.Attr("host_selection").Equals(Value::Bool(true)));

  h.doer->Push(Reply::Status(200, data(R"({"host_selection":true,"hosts":[
    {"name":"node-1","accepting":true,"fits":false,"reason":"cards"},
    {"name":"node-2","accepting":true,"fits":true,"reason":""}]})")));
  out = h.readData("kalvora_server_type_hosts", {{"server_type_id", Value::Int(4)},
                                                 {"gpu_model", Value::String("a100")},
                                                 {"gpus", Value::Int(2)},
                                                 {"memory_mb", Value::Int(65536)}});
  ASSERT_FALSE(out.diagnostics.HasError());
  const std::string url = h.doer->Last().url;
  EXPECT_NE(url.find("gpu_model=a100"), std::string::npos) << url;
  EXPECT_NE(url.find("gpus=2"), std::string::npos) << url;
  EXPECT_NE(url.find("memory_mb=65536"), std::string::npos) << url;
  // `cores` was not set, so it is absent from the query; only the order fields that are given are
  // sent.
  EXPECT_EQ(url.find("cores="), std::string::npos) << url;
  const auto& rows = out.state.Attr("hosts").Elements();
  EXPECT_TRUE(rows[0].Attr("reason").Equals(Value::String("cards")));
  EXPECT_TRUE(rows[1].Attr("fits").Equals(Value::Bool(true)));
  // The reply's empty `reason` for node-2 becomes null in state, not an empty string.
  EXPECT_TRUE(rows[1].Attr("reason").IsNull());  // empty counts as none
}

TEST_F(CatalogueExtrasTest, HostErrorsByCode) {
  h.doer->Push(Reply::Problem(400, "host_not_supported"));
  auto out = h.readData("kalvora_server_type_hosts", {{"server_type_id", Value::Int(1)}});
  ASSERT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"This server type does not name its hosts"});
  // rfind(prefix, 0) == 0 checks that the detail starts with the text, which names the requested
  // type id (1).
  EXPECT_EQ(out.diagnostics.items()[0].detail.rfind("Server type 1 does not place servers on named hosts", 0), 0u);

  h.doer->Push(Reply::Problem(404, "server_type_not_found"));
  out = h.readData("kalvora_server_type_hosts", {{"server_type_id", Value::Int(99)}});
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Server type not found"});

  h.doer->Push(Reply::Problem(400, "invalid_request"));
  out = h.readData("kalvora_server_type_hosts", {{"server_type_id", Value::Int(4)}});
  // A code with no text of its own falls back to the general summary.
  EXPECT_EQ(errorSummaries(out.diagnostics), std::vector<std::string>{"Could not list the hosts of the server type"});
}

TEST_F(CatalogueExtrasTest, MemoryOfTheOrderIsCheckedAtValidation) {
  auto validate = [&](int64_t mb) {
    return h.engine.ValidateDataSourceConfig(
        base::Context::Background(), "kalvora_server_type_hosts",
        h.dataSourceObject("kalvora_server_type_hosts",
                           {{"server_type_id", Value::Int(4)}, {"memory_mb", Value::Int(mb)}}));
  };
  // 1536 MB is one and a half gigabytes, not a multiple of 1024, so it is refused.
  auto d = validate(1536);
  ASSERT_TRUE(d.HasError());
  EXPECT_NE(find(d, "Memory is set in whole gigabytes"), nullptr);
  // 4194304 MB (4096 GB) is accepted, while one more gigabyte above it is refused, so it is the
  // top of the range.
  EXPECT_FALSE(validate(4194304).HasError());
  EXPECT_TRUE(validate(4194304 + 1024).HasError());
}

}  // namespace
}  // namespace provider
