/*
 * Table tests for parsing and negotiating the host's version list, for the exact handshake line,
 * and for debug mode's reattach JSON and shell banner.
 */
#include "tfplugin/server/handshake.h"

#include <gtest/gtest.h>

#include "tfplugin/server/debug_mode.h"

namespace tfplugin::server {
namespace {

TEST(ProtocolVersionsTest, ParsesTheHostListInAnyOrder) {
  struct Case {
    const char* text;
    std::vector<int> versions;
    std::vector<std::string> invalid;
    int negotiated;
  };
  // Each row also negotiates against the default {6}; when nothing is in common, or the list is
  // empty, 6 is announced anyway.
  const Case cases[] = {
      {"5,6", {5, 6}, {}, 6}, {"6,5", {6, 5}, {}, 6},  // a Go map: the order is arbitrary
      {" 6 ", {6}, {}, 6},    {"5", {5}, {}, 6},       // nothing in common: announce ours, the host reports it
      {"7,5", {7, 5}, {}, 6}, {"", {}, {}, 6},        {"x,6", {6}, {"x"}, 6},  // a bad entry is skipped, not fatal
      {"6,", {6}, {""}, 6},   {"+6", {}, {"+6"}, 6},  {"66", {66}, {}, 6},     // no substring matching: 66 is not 6
  };
  for (const auto& c : cases) {
    ProtocolVersions p = ParseProtocolVersions(c.text);
    EXPECT_EQ(p.versions, c.versions) << c.text;
    EXPECT_EQ(p.invalid, c.invalid) << c.text;
    EXPECT_EQ(NegotiateProtocolVersion(p.versions), c.negotiated) << c.text;
  }
}

TEST(ProtocolVersionsTest, PicksTheHighestCommonVersion) {
  EXPECT_EQ(NegotiateProtocolVersion({5, 6}, {5, 6}), 6);
  EXPECT_EQ(NegotiateProtocolVersion({6, 5}, {5}), 5);
  // Nothing overlaps with {6,5}, so the lowest of ours, 5, is announced.
  EXPECT_EQ(NegotiateProtocolVersion({4}, {6, 5}), 5);
}

TEST(HandshakeLineTest, HasSixFieldsWithTheCertificateLast) {
  // With TLS off the line still ends in '|', which keeps six fields.
  EXPECT_EQ(HandshakeLine(6, "unix", "/tmp/plugin-abc/plugin.sock", ""), "1|6|unix|/tmp/plugin-abc/plugin.sock|grpc|");
  EXPECT_EQ(HandshakeLine(6, "unix", "/s", "MIIB+/x"), "1|6|unix|/s|grpc|MIIB+/x");
}

TEST(ReattachTest, OneLineOfJsonWithEveryAddressAndTheRealProcess) {
  ReattachTarget t;
  t.addresses = {"registry.terraform.io/kalvora/kalvora", "registry.opentofu.org/kalvora/kalvora"};
  t.pid = 4242;
  t.address = "/tmp/plugin-1/plugin.sock";
  // Every address maps to this same entry: the pid and socket path set above, plus the default
  // version and network.
  const std::string entry =
      R"({"Protocol":"grpc","ProtocolVersion":6,"Pid":4242,"Test":true,"Addr":{"Network":"unix","String":"/tmp/plugin-1/plugin.sock"}})";
  EXPECT_EQ(ReattachJson(t), R"({"registry.terraform.io/kalvora/kalvora":)" + entry +
                                 R"(,"registry.opentofu.org/kalvora/kalvora":)" + entry + "}");
}

TEST(ReattachTest, BannerQuotesTheValueForTheShell) {
  EXPECT_EQ(DebugBanner(R"({"a":"it's"})"),
            "Provider started. To attach Terraform CLI, set the TF_REATTACH_PROVIDERS environment variable with the "
            "following:\n\n\tTF_REATTACH_PROVIDERS='{\"a\":\"it'\"'\"'s\"}'\n\n");
  // A path with a quote or a backslash stays valid JSON inside.
  ReattachTarget t;
  t.addresses = {"a"};
  // AppendJsonString escapes the quote and the backslash, so the search looks for the escaped
  // form.
  t.address = "/tmp/we\"ird\\dir/plugin.sock";
  EXPECT_NE(ReattachJson(t).find(R"("String":"/tmp/we\"ird\\dir/plugin.sock")"), std::string::npos);
}

}  // namespace
}  // namespace tfplugin::server
