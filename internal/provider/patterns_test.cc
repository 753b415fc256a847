/*
 * Checks the compiled patterns against sample texts that the schemas should accept or reject, one
 * table row per text. Each row names a member of Patterns by pointer to member, so one loop runs
 * every row through Matches on the single instance that patterns() returns.
 */
#include "internal/provider/patterns.h"

#include <gtest/gtest.h>

namespace provider {
namespace {

// One row of the table: the pattern, a label for the failure message, the text, and whether
// Matches should find a match in it.
struct PatternCase {
  // Applied with .* to the object from patterns(), so a row never holds its own copy of a compiled
  // pattern; Patterns deletes its copy operations.
  const re2::RE2 Patterns::*pattern;
  const char* name;
  // A std::string rather than a C string, so rows can build a text by repetition, as the
  // wireguardKey rows do.
  std::string text;
  bool want;
};

TEST(Patterns, MatchWhatTheSchemasExpect) {
  // Rows come in pairs on either side of a boundary: "a..b" matches serverNamePattern but not
  // hostnamePattern, and 43 'A's plus "=" match wireguardKeyPattern while 42 do not. Matches is an
  // unanchored search, so a rejected row holds only if the pattern anchors itself or no part of
  // the text can match.
  const PatternCase cases[] = {
      {&Patterns::sshKeyNamePattern, "sshKeyName", "user@host (laptop) 1/2", true},
      {&Patterns::sshKeyNamePattern, "sshKeyName", "Ключ ноутбука", true},
      {&Patterns::sshKeyNamePattern, "sshKeyName", "日本語の鍵", true},
      {&Patterns::sshKeyNamePattern, "sshKeyName", "key!", false},
      {&Patterns::sshKeyNamePattern, "sshKeyName", "", false},
      {&Patterns::bmpOnlyPattern, "bmpOnly", "key 😀", false},
      {&Patterns::bmpOnlyPattern, "bmpOnly", "key \uffff", true},
      {&Patterns::sshKeyTypePattern, "sshKeyType", "ssh-dss AAAA", true},
      {&Patterns::sshKeyTypePattern, "sshKeyType", "sk-ssh-ed25519@openssh.com AAAA", false},
      {&Patterns::sshKeyTypePattern, "sshKeyType", "ssh-ed448 AAAA", false},
      {&Patterns::sshKeyTypePattern, "sshKeyType", "ssh-rsaAAAA", false},
      {&Patterns::sshKeyLinePattern, "sshKeyLine", "ssh-ed25519 AAAAC3Nza== me@host\r\n", true},
      {&Patterns::sshKeyLinePattern, "sshKeyLine", "ssh-dss AAAA", false},
      {&Patterns::sshKeyLinePattern, "sshKeyLine", "ssh-rsa AAAA====", false},
      {&Patterns::controlCharPattern, "controlChar", "a\u0085b", true},
      {&Patterns::controlCharPattern, "controlChar", "a\u2029", true},
      {&Patterns::controlCharPattern, "controlChar", "plain text", false},
      {&Patterns::serverNamePattern, "serverName", "a..b", true},
      {&Patterns::serverNamePattern, "serverName", "-a", false},
      {&Patterns::hostnamePattern, "hostname", "web-1.example", true},
      {&Patterns::hostnamePattern, "hostname", "a..b", false},
      {&Patterns::networkCIDRPattern, "networkCIDR", "10.0.0.0/24", true},
      {&Patterns::networkCIDRPattern, "networkCIDR", "10.0.0/24", false},
      {&Patterns::portListPattern, "portList", "80,443,10000-20000", true},
      {&Patterns::portListPattern, "portList", "80, 443", false},
      {&Patterns::vpnDeviceIDPattern, "vpnDeviceID", "dev12", true},
      {&Patterns::vpnDeviceIDPattern, "vpnDeviceID", "dev", false},
      {&Patterns::wireguardKeyPattern, "wireguardKey", std::string(43, 'A') + "=", true},
      {&Patterns::wireguardKeyPattern, "wireguardKey", std::string(42, 'A') + "=", false},
      {&Patterns::bucketNamePattern, "bucketName", "my.bucket-1", true},
      {&Patterns::bucketCreateNamePattern, "bucketCreateName", "my.bucket", false},
      {&Patterns::accessKeyIDPattern, "accessKeyID", "ABCDEFGHIJKLMNOP", true},
      {&Patterns::accessKeyIDPattern, "accessKeyID", "abcdefghijklmnop", false},
      {&Patterns::backupTimePattern, "backupTime", "03:00", true},
      {&Patterns::backupTimePattern, "backupTime", "3:00", false},
  };
  for (const auto& c : cases) {
    // The message names the label and the text, so a failing row can be found without an index.
    EXPECT_EQ(Matches(patterns().*c.pattern, c.text), c.want) << c.name << " on " << c.text;
  }
}

}  // namespace
}  // namespace provider
