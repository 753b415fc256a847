/*
 * Compiles the provider's validation patterns once, as RE2 expressions over UTF-8 text, and stops
 * the process if any fails to compile. patterns() hands out the one shared instance, built on
 * first call, and Matches tests a text against one of them.
 */
#include "internal/provider/patterns.h"

#include <cstdio>
#include <cstdlib>

namespace provider {

namespace {

re2::RE2::Options Opts() {
  // RE2 logs nothing here; the constructor reports a failing pattern itself.
  re2::RE2::Options o;
  o.set_log_errors(false);
  // Texts are UTF-8 and classes such as \p{L} work on code points.
  o.set_encoding(re2::RE2::Options::EncodingUTF8);
  return o;
}

}  // namespace

// Anchored patterns bound lengths by their repeats: serverNamePattern takes 1 to 64 characters
// (one, or first plus up to 62 plus last), bucketNamePattern 3 to 63, wireguardKeyPattern exactly
// 44 (43 base64 characters and one =).
Patterns::Patterns()
    : serverNamePattern(R"(^[A-Za-z0-9]([A-Za-z0-9.-]{0,62}[A-Za-z0-9])?$)", Opts()),
      sshKeyLinePattern(
          R"(^(ssh-rsa|ssh-ed25519|ecdsa-sha2-nistp256|ecdsa-sha2-nistp384|ecdsa-sha2-nistp521) [A-Za-z0-9+/]+={0,3}( [^\r\n]*)?[\r\n]*$)",
          Opts()),
      controlCharPattern(R"([\x00-\x1F\x{007F}-\x{009F}\x{2028}\x{2029}\x{FFFE}\x{FFFF}])", Opts()),
      hostnamePattern(R"(^([A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?\.)*[A-Za-z0-9]([A-Za-z0-9-]*[A-Za-z0-9])?$)", Opts()),
      sshKeyNamePattern(R"(^[\p{L}\p{N} ._@:+()/-]+$)", Opts()),
      bmpOnlyPattern(R"(^[\x{0}-\x{FFFF}]+$)", Opts()),
      sshKeyTypePattern(
          R"(^(ssh-rsa|ssh-ed25519|ssh-dss|ecdsa-sha2-nistp256|ecdsa-sha2-nistp384|ecdsa-sha2-nistp521) )", Opts()),
      firewallProtocolPattern(R"(^[a-z0-9-]+$)", Opts()),
      firewallMacroPattern(R"(^[a-z0-9_-]+$)", Opts()),
      firewallPortPattern(R"(^[0-9,:-]+$)", Opts()),
      backupTimePattern(R"(^([01][0-9]|2[0-3]):[0-5][0-9]$)", Opts()),
      networkNamePattern(R"(^[a-zA-Z0-9 _.\-]+$)", Opts()),
      networkCIDRPattern(R"(^(\d{1,3}\.){3}\d{1,3}/\d{1,2}$)", Opts()),
      portListPattern(R"(^\d{1,5}(-\d{1,5})?(,\d{1,5}(-\d{1,5})?)*$)", Opts()),
      singlePortPattern(R"(^\d{1,5}$)", Opts()),
      routerInterfacePattern(R"(^eth\d+$)", Opts()),
      vpnDeviceIDPattern(R"(^dev\d+$)", Opts()),
      wireguardKeyPattern(R"(^[A-Za-z0-9+/]{43}=$)", Opts()),
      projectNamePattern(R"(^[a-zA-Z0-9 _.\-]+$)", Opts()),
      projectLabelPattern(R"(^[A-Za-z0-9._-]+$)", Opts()),
      projectTokenNamePattern(R"(^[A-Za-z0-9 ._\-]+$)", Opts()),
      bucketNamePattern(R"(^[a-z0-9][a-z0-9.-]{1,61}[a-z0-9]$)", Opts()),
      bucketCreateNamePattern(R"(^[a-z0-9][a-z0-9-]*[a-z0-9]$)", Opts()),
      serviceAccountNamePattern(R"(^[a-z0-9_-]{1,32}$)", Opts()),
      accessKeyIDPattern(R"(^[A-Z0-9]{16,128}$)", Opts()) {
  // Only patterns listed here are checked; a new member must be added to keep the check.
  const re2::RE2* all[] = {
      &serverNamePattern,       &sshKeyLinePattern,   &controlCharPattern,      &hostnamePattern,
      &sshKeyNamePattern,       &bmpOnlyPattern,      &sshKeyTypePattern,       &firewallProtocolPattern,
      &firewallMacroPattern,    &firewallPortPattern, &backupTimePattern,       &networkNamePattern,
      &networkCIDRPattern,      &portListPattern,     &singlePortPattern,       &routerInterfacePattern,
      &vpnDeviceIDPattern,      &wireguardKeyPattern, &projectNamePattern,      &projectLabelPattern,
      &projectTokenNamePattern, &bucketNamePattern,   &bucketCreateNamePattern, &serviceAccountNamePattern,
      &accessKeyIDPattern,
  };
  for (const re2::RE2* re : all) {
    if (!re->ok()) {
      std::fprintf(stderr, "terraform-provider-kalvora: the pattern %s does not compile: %s\n", re->pattern().c_str(),
                   re->error().c_str());
      // The patterns are fixed literals, so a failure repeats on every run; the pattern and RE2's
      // reason go to stderr first.
      std::abort();
    }
  }
}

const Patterns& patterns() {
  // A function-local static is initialized once, on first call, even with concurrent callers.
  static const Patterns compiled;
  return compiled;
}

bool Matches(const re2::RE2& re, std::string_view text) {
  // PartialMatch finds a match anywhere in the text: ^...$ patterns must cover all of it,
  // controlCharPattern flags one character anywhere, and sshKeyTypePattern tests only the prefix.
  return re2::RE2::PartialMatch(re2::StringPiece(text.data(), text.size()), re);
}

}  // namespace provider
