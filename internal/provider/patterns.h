// The package's regular expressions (RE2 syntax: Unicode classes, \x{...}
// code points, linear-time matching). They are compiled once, before the
// plugin serves anything; a pattern that does not compile stops the process,
// since every schema that uses it would be broken.
#pragma once

#include <re2/re2.h>

#include <string_view>

namespace provider {

struct Patterns {
  // Servers (schema and creation rules).
  re2::RE2 serverNamePattern;
  re2::RE2 sshKeyLinePattern;
  re2::RE2 controlCharPattern;
  re2::RE2 hostnamePattern;
  // SSH keys.
  re2::RE2 sshKeyNamePattern;
  re2::RE2 bmpOnlyPattern;
  re2::RE2 sshKeyTypePattern;
  // Server firewall and backups.
  re2::RE2 firewallProtocolPattern;
  re2::RE2 firewallMacroPattern;
  re2::RE2 firewallPortPattern;
  re2::RE2 backupTimePattern;
  // Networks and routers.
  re2::RE2 networkNamePattern;
  re2::RE2 networkCIDRPattern;
  re2::RE2 portListPattern;
  re2::RE2 singlePortPattern;
  re2::RE2 routerInterfacePattern;
  re2::RE2 vpnDeviceIDPattern;
  re2::RE2 wireguardKeyPattern;
  // Projects and object storage.
  re2::RE2 projectNamePattern;
  re2::RE2 projectLabelPattern;
  re2::RE2 projectTokenNamePattern;
  re2::RE2 bucketNamePattern;
  re2::RE2 bucketCreateNamePattern;
  re2::RE2 serviceAccountNamePattern;
  re2::RE2 accessKeyIDPattern;

  Patterns();
  Patterns(const Patterns&) = delete;
  Patterns& operator=(const Patterns&) = delete;
};

// The compiled patterns; the first call compiles them (the provider factory
// calls it at start-up) and ends the process if one fails.
const Patterns& patterns();

// Unanchored search, as Go's MatchString: the pattern matches anywhere unless
// it anchors itself.
bool Matches(const re2::RE2& re, std::string_view text);

}  // namespace provider
