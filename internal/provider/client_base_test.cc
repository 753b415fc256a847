/*
 * Checks the two client helpers: configureClient gives null and no diagnostic for empty data, the
 * same pointer for a client, and one "Internal provider error" naming int for an int;
 * requireClient turns a null client into an error diagnostic.
 */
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
  EXPECT_EQ(configureClient(std::any(), d), nullptr);
  EXPECT_TRUE(d.empty());

  auto client = klclient::New("http://127.0.0.1:9/v1", "token", "ua");
  ASSERT_TRUE(client.ok());
  EXPECT_EQ(configureClient(std::any(ClientPtr(*client)), d), *client);
  EXPECT_TRUE(d.empty());

  // d is still empty after the first two cases, so the one error found is the one from this call.
  EXPECT_EQ(configureClient(std::any(42), d), nullptr);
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
