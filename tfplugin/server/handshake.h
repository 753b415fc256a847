// The plugin side of the host's handshake: the magic cookie, the protocol
// version negotiation and the one line the host reads from our stdout.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tfplugin::server {

// The environment variable and value that prove a plugin host started us.
inline constexpr std::string_view kMagicCookieKey = "TF_PLUGIN_MAGIC_COOKIE";
inline constexpr std::string_view kMagicCookieValue =
    "d602bf8f470bc67ca7faa0386276bbdd4330efaf76d1a219cb4d6991ca9872b2";

// Printed to stderr when the binary is run by hand without the cookie.
inline constexpr std::string_view kNotAPluginMessage =
    "This binary is a plugin. These are not meant to be executed directly.\n"
    "Please execute the program that consumes these plugins, which will\n"
    "load any plugins automatically\n";

// The only application protocol this plugin speaks.
inline constexpr int kProtocolVersion = 6;
// The version of the handshake itself.
inline constexpr int kCoreProtocolVersion = 1;

struct ProtocolVersions {
  std::vector<int> versions;         // as listed by the host, parse order
  std::vector<std::string> invalid;  // entries that were not integers
};

// Splits PLUGIN_PROTOCOL_VERSIONS ("5,6" or "6,5": the host's order is
// arbitrary) into integers; bad entries are reported, not fatal.
ProtocolVersions ParseProtocolVersions(std::string_view text);

// The version to announce: the highest one both sides speak. When there is
// none we still announce our own, and the host reports the mismatch itself.
int NegotiateProtocolVersion(const std::vector<int>& host_versions, const std::vector<int>& ours = {kProtocolVersion});

// "1|6|unix|<address>|grpc|<cert>" (no newline). `cert_der_base64` is empty
// when TLS is off; the field is then present but empty, as hosts expect.
std::string HandshakeLine(int protocol_version, std::string_view network, std::string_view address,
                          std::string_view cert_der_base64);

}  // namespace tfplugin::server
