// The handshake environment: PLUGIN_PROTOCOL_VERSIONS and PLUGIN_CLIENT_CERT
// on any value. The version list keeps every entry (as a version or as an
// invalid one), the negotiated version is one we speak, and a certificate
// check never crashes.
//
// Input: the versions value, a NUL byte, then the certificate value.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "fuzz/leak_check.h"
#include "tfplugin/server/certificate.h"
#include "tfplugin/server/handshake.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  std::string_view input(reinterpret_cast<const char*>(data), size);
  size_t nul = input.find('\0');
  std::string_view versions = input.substr(0, nul);
  std::string_view cert = nul == std::string_view::npos ? std::string_view() : input.substr(nul + 1);

  using namespace tfplugin::server;
  ProtocolVersions parsed = ParseProtocolVersions(versions);
  bool blank = versions.find_first_not_of(" \t\r\n") == std::string_view::npos;
  size_t entries = blank ? 0 : static_cast<size_t>(std::count(versions.begin(), versions.end(), ',')) + 1;
  if (parsed.versions.size() + parsed.invalid.size() != entries) fuzzcheck::Fail("a version entry was lost");
  for (const auto& bad : parsed.invalid) {
    if (versions.find(bad) == std::string_view::npos) fuzzcheck::Fail("an invalid entry that was not in the value");
  }
  if (NegotiateProtocolVersion(parsed.versions) != kProtocolVersion)
    fuzzcheck::Fail("announced a version we do not speak");

  (void)CheckClientCertificatePem(cert);  // any text may be refused; it must not crash
  return 0;
}
