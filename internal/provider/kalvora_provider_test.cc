/*
 * Tests the provider's schema, its lists of types and its Configure step through a ProviderHarness
 * that serves the provider and records requests on a fake sender. ScopedEnv sets or clears one
 * environment variable for the length of a test and then restores it, so the environment fallbacks
 * can be driven without leaking into other tests. The checks cover: the token being optional and
 * sensitive, each type appearing once in a fixed order, configuration problems landing on the
 * right attribute, and the project header, user agent and bearer token reaching the wire.
 */
#include "internal/provider/kalvora_provider.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <string>
#include <vector>

#include "internal/provider/provider_testing.h"

namespace provider {
namespace {

using namespace provider::testing;
using fw::Value;

// Restores one environment variable when the test ends.
class ScopedEnv {
 public:
  // Saves the current value, if any, before changing it; a null value means the variable is
  // removed for the test.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* old = std::getenv(name)) old_ = old;
    if (value) {
      setenv(name, value, 1);
    } else {
      unsetenv(name);
    }
  }
  // Puts back the saved value, or removes the variable when it did not exist at construction.
  ~ScopedEnv() {
    if (old_) {
      setenv(name_, old_->c_str(), 1);
    } else {
      unsetenv(name_);
    }
  }

 private:
  // Only the pointer is stored, so the name must outlive the guard; the tests pass string
  // literals.
  const char* name_;
  // Empty when the variable was unset at construction, which makes the destructor unset it.
  std::optional<std::string> old_;
};

TEST(Provider, NamesItselfAndListsItsTypes) {
  ProviderHarness h;
  const auto& s = h.engine.Schemas();
  EXPECT_FALSE(s.diagnostics.HasError());
  const auto& token = s.provider->block.attributes.at("token");
  EXPECT_TRUE(token.sensitive);
  EXPECT_TRUE(token.optional);
  EXPECT_EQ(userAgent("0.11.0"), "terraform-provider-kalvora/0.11.0");
}

// Every type once, under its own name, in the provider's fixed order: a
// factory registered twice or a type named after another would hide one.
TEST(Provider, ListsEveryTypeOnceInItsOrder) {
  // The factory is called once and each type factory is instantiated and asked for its metadata
  // under the provider type name "kalvora", so the collected names are the full type names.
  const auto provider = New("0.11.0")();
  std::vector<std::string> resources, dataSources;
  for (const auto& factory : provider->Resources()) {
    framework::ResourceMetadataResponse resp;
    factory()->Metadata({"kalvora"}, resp);
    resources.push_back(resp.type_name);
  }
  for (const auto& factory : provider->DataSources()) {
    framework::DataSourceMetadataResponse resp;
    factory()->Metadata({"kalvora"}, resp);
    dataSources.push_back(resp.type_name);
  }
  EXPECT_EQ(resources, (std::vector<std::string>{"kalvora_server",
                                                 "kalvora_ssh_key",
                                                 "kalvora_ip",
                                                 "kalvora_network",
                                                 "kalvora_disk",
                                                 "kalvora_server_firewall",
                                                 "kalvora_network_interface",
                                                 "kalvora_server_backup_policy",
                                                 "kalvora_project_backup_policy",
                                                 "kalvora_router_firewall_rule",
                                                 "kalvora_router_port_forward",
                                                 "kalvora_router_wireguard",
                                                 "kalvora_router_wireguard_device",
                                                 "kalvora_router_openvpn",
                                                 "kalvora_router_openvpn_device",
                                                 "kalvora_object_storage_bucket",
                                                 "kalvora_object_storage_access_key",
                                                 "kalvora_object_storage_service_account",
                                                 "kalvora_object_storage_reservation",
                                                 "kalvora_project",
                                                 "kalvora_project_token"}));
  EXPECT_EQ(dataSources,
            (std::vector<std::string>{"kalvora_server_type", "kalvora_server_types", "kalvora_image", "kalvora_images",
                                      "kalvora_server_type_pricing", "kalvora_server_type_hosts",
                                      "kalvora_object_storage", "kalvora_projects"}));
  // The engine's schema counts must match the lists: 21 and 8. Two types sharing a name would
  // collapse into one entry and lower a count.
  ProviderHarness h;
  EXPECT_EQ(h.engine.Schemas().resources.size(), 21u);
  EXPECT_EQ(h.engine.Schemas().data_sources.size(), 8u);
}

TEST(Provider, ConfigureReportsOnTheAttribute) {
  // No token in the environment and a null token in the block leave the resolver without one. Only
  // that problem is reported, even though the project variable is set.
  ScopedEnv token("KALVORA_TOKEN", nullptr);
  ScopedEnv project("KALVORA_PROJECT_ID", "042");
  ProviderHarness h;
  auto d = h.engine.ConfigureProvider(base::Context::Background(), "1.12.6",
                                      h.providerConfig(Value::Null(fw::Type::String())));
  ASSERT_EQ(errorSummaries(d), std::vector<std::string>{"No public API token"});
  EXPECT_EQ(d.items()[0].path->String(), "token");

  // The harness's default block gets past the token check, and the project value "042" from the
  // environment is then reported on project_id.
  d = h.engine.ConfigureProvider(base::Context::Background(), "1.12.6", h.providerConfig());
  ASSERT_EQ(errorSummaries(d), std::vector<std::string>{"Invalid KALVORA_PROJECT_ID"});
  EXPECT_EQ(d.items()[0].path->String(), "project_id");
}

TEST(Provider, TheProjectHeaderFollowsTheConfiguredProject) {
  // Cleared so that only the provider block decides the project in both cases below.
  ScopedEnv project("KALVORA_PROJECT_ID", nullptr);
  {
    ProviderHarness h;
    ASSERT_FALSE(h.engine
                     .ConfigureProvider(
                         base::Context::Background(), "1.12.6",
                         h.providerConfig(Value::String("t"), Value::String("http://fake.invalid/v1"), Value::Int(7)))
                     .HasError());
    // One 200 reply with an empty JSON list is queued for the data source read, and Last returns
    // the request that read sent.
    h.doer->Push(Reply::Status(200, data("[]")));
    h.readData("kalvora_server_types", {});
    const auto req = h.doer->Last();
    // The configured project 7 travels as the header value "7", next to the harness version in the
    // user agent and the token "t" as a bearer credential.
    EXPECT_EQ(req.headers.Get("Kalvora-Project"), "7");
    EXPECT_EQ(req.headers.Get("User-Agent"), "terraform-provider-kalvora/0.11.0");
    EXPECT_EQ(req.headers.Get("Authorization"), "Bearer t");
  }
  {
    ProviderHarness h;
    ASSERT_FALSE(h.configure().HasError());
    h.doer->Push(Reply::Status(200, data("[]")));
    h.readData("kalvora_server_types", {});
    // Without a project in the block or the environment, the header is absent altogether rather
    // than empty.
    EXPECT_FALSE(h.doer->Last().headers.Has("Kalvora-Project"));
  }
}

}  // namespace
}  // namespace provider
