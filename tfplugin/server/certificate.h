// The server half of the host's automatic mutual TLS: a key pair and a
// self-signed certificate made fresh for every process, never written to disk.
#pragma once

#include <string>
#include <string_view>

#include "base/clock.h"
#include "base/error.h"

namespace tfplugin::server {

struct ServerCertificate {
  std::string key_pem;   // PKCS#8 private key, PEM
  std::string cert_pem;  // the certificate, PEM
  std::string cert_der;  // the certificate, DER bytes

  // Overwrites the private key in memory once it has been handed over.
  void WipeKey();
};

// An ECDSA P-521 key and a certificate shaped like the host's own client
// certificate: CN and SAN DNS "localhost" (the name the host verifies),
// serverAuth and clientAuth, valid from 30 s before `now` (clock skew) for
// about 30 years, signed with SHA-512.
base::Error GenerateServerCertificate(base::WallTime now, ServerCertificate* out);

// Standard base64 alphabet without '=' padding: the form of the handshake
// line's certificate field.
std::string Base64NoPadding(std::string_view bytes);

// Checks that PLUGIN_CLIENT_CERT holds at least one PEM certificate; an
// unreadable value would make us refuse every client, so we fail early.
base::Error CheckClientCertificatePem(std::string_view pem);

}  // namespace tfplugin::server
