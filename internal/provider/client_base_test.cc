#include "internal/provider/client_base.h"

#include <gtest/gtest.h>

#include <atomic>
#include <thread>

#include "base/testing.h"
#include "internal/klclient/problem.h"
#include "internal/klclient/testing/fake_doer.h"

namespace provider {
namespace {

namespace fw = framework;

TEST(ConfigureClient, TakesTheClientOrNothing) {
  fw::Diagnostics d;
  auto [none, ok] = configureClient(std::any(), d);
  EXPECT_FALSE(ok);
  EXPECT_EQ(none, nullptr);
  EXPECT_TRUE(d.empty());

  auto [client, err] = klclient::New("http://127.0.0.1:9/v1", "token", "ua");
  ASSERT_TRUE(err.ok());
  auto [got, ok2] = configureClient(std::any(ClientPtr(client)), d);
  EXPECT_TRUE(ok2);
  EXPECT_EQ(got, client);
  EXPECT_TRUE(d.empty());

  auto [wrong, ok3] = configureClient(std::any(42), d);
  EXPECT_FALSE(ok3);
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.items()[0].summary, "Internal provider error");
  EXPECT_EQ(d.items()[0].detail,
            "The resource was given int instead of the API client. This is a provider bug - please report it.");
}

TEST(RequireClient, ReportsAMissingClient) {
  fw::Diagnostics d;
  EXPECT_FALSE(requireClient(nullptr, d));
  ASSERT_EQ(d.size(), 1u);
  EXPECT_EQ(d.items()[0].severity, fw::Severity::kError);
  EXPECT_EQ(d.items()[0].summary, "The provider is not configured");
}

}  // namespace
}  // namespace provider
