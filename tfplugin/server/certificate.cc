/*
 * Generates a fresh self-signed P-521 certificate for localhost, signed with SHA-512. It returns
 * the key and certificate as PEM plus the certificate as DER, wiping the key's PEM text from
 * OpenSSL's buffer, and WipeKey wipes it from the result. The file also encodes bytes as Base64
 * without padding and checks that a PEM string holds a certificate. The unique_ptr aliases free
 * each OpenSSL object on every early return.
 */
#include "tfplugin/server/certificate.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/crypto.h>
#include <openssl/ec.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/rand.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <ctime>
#include <memory>

namespace tfplugin::server {

namespace {

template <auto Fn>
struct Deleter {
  // Calls the OpenSSL free function given as the template argument, so each unique_ptr alias frees
  // its object with the matching function.
  template <class T>
  void operator()(T* p) const {
    Fn(p);
  }
};
using PkeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY_free>>;
using X509Ptr = std::unique_ptr<X509, Deleter<X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO_free>>;
using BnPtr = std::unique_ptr<BIGNUM, Deleter<BN_free>>;
using ExtPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION_free>>;

// The last OpenSSL error queued on this thread, as text, and the queue cleared.
std::string OpenSslError() {
  unsigned long code = ERR_get_error();
  // Clearing the rest of the queue keeps leftover entries out of the next Fail's message.
  ERR_clear_error();
  if (code == 0) return "unknown OpenSSL error";
  char buf[256];
  ERR_error_string_n(code, buf, sizeof(buf));
  return buf;
}

base::Error Fail(std::string_view what) { return base::Error::New(std::string(what) + ": " + OpenSslError()); }

std::string BioContents(BIO* bio) {
  char* data = nullptr;
  long n = BIO_get_mem_data(bio, &data);
  // A BIO with nothing written to it yields an empty string.
  return n > 0 ? std::string(data, static_cast<size_t>(n)) : std::string();
}

base::Error AddExtension(X509* cert, int nid, const char* value) {
  X509V3_CTX ctx;
  X509V3_set_ctx_nodb(&ctx);
  // Subject and issuer are both this certificate, the context a self-signed certificate's
  // extensions are built in.
  X509V3_set_ctx(&ctx, cert, cert, nullptr, nullptr, 0);
  ExtPtr ext(X509V3_EXT_conf_nid(nullptr, &ctx, nid, value));
  if (!ext || X509_add_ext(cert, ext.get(), -1) != 1) return Fail("adding a certificate extension");
  return base::Error();
}

}  // namespace

void ServerCertificate::WipeKey() {
  // Overwrites the bytes in place before clear, which only resets the length and leaves the bytes
  // in memory.
  if (!key_pem.empty()) OPENSSL_cleanse(key_pem.data(), key_pem.size());
  key_pem.clear();
}

base::Error GenerateServerCertificate(base::WallTime now, ServerCertificate* out) {
  PkeyPtr key(EVP_EC_gen("P-521"));
  if (!key) return Fail("generating the TLS key");

  X509Ptr cert(X509_new());
  if (!cert || X509_set_version(cert.get(), X509_VERSION_3) != 1) return Fail("creating the certificate");

  // A random positive serial below 2^128.
  BnPtr serial(BN_new());
  if (!serial || BN_rand(serial.get(), 128, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY) != 1 ||
      BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get())) == nullptr) {
    return Fail("choosing the certificate serial");
  }

  const time_t t = std::chrono::system_clock::to_time_t(now);
  // Starting 30 seconds before now lets a peer whose clock runs slightly behind still accept the
  // certificate.
  constexpr time_t kBackdate = 30;                     // tolerate clock skew
  // 262980 hours is 10957.5 days, which is 30 years of 365.25 days.
  constexpr time_t kLifetime = time_t{262980} * 3600;  // about 30 years
  if (ASN1_TIME_set(X509_getm_notBefore(cert.get()), t - kBackdate) == nullptr ||
      ASN1_TIME_set(X509_getm_notAfter(cert.get()), t + kLifetime) == nullptr) {
    return Fail("setting the certificate validity");
  }

  X509_NAME* name = X509_get_subject_name(cert.get());
  auto add_name = [&](const char* field, const char* value) {
    return X509_NAME_add_entry_by_txt(name, field, MBSTRING_ASC, reinterpret_cast<const unsigned char*>(value), -1, -1,
                                      0) == 1;
  };
  // The issuer gets the same name as the subject, so the certificate names itself as its signer.
  if (!add_name("O", "terraform-provider-kalvora") || !add_name("CN", "localhost") ||
      X509_set_issuer_name(cert.get(), name) != 1 || X509_set_pubkey(cert.get(), key.get()) != 1) {
    return Fail("naming the certificate");
  }

  // The host's TLS client honours only the SAN and, since the certificate
  // lists extended key usages, needs serverAuth among them.
  for (auto [nid, value] :
       {std::pair{NID_basic_constraints, "critical,CA:TRUE"},
        std::pair{NID_key_usage, "critical,digitalSignature,keyEncipherment,keyAgreement,keyCertSign"},
        std::pair{NID_ext_key_usage, "serverAuth,clientAuth"}, std::pair{NID_subject_alt_name, "DNS:localhost"}}) {
    if (auto err = AddExtension(cert.get(), nid, value); !err.ok()) return err;
  }

  // Signing comes after every field and extension is set, since any later change would not be
  // covered by the signature.
  if (X509_sign(cert.get(), key.get(), EVP_sha512()) == 0) return Fail("signing the certificate");

  BioPtr key_bio(BIO_new(BIO_s_mem()));
  BioPtr cert_bio(BIO_new(BIO_s_mem()));
  if (!key_bio || !cert_bio ||
      PEM_write_bio_PrivateKey(key_bio.get(), key.get(), nullptr, nullptr, 0, nullptr, nullptr) != 1 ||
      PEM_write_bio_X509(cert_bio.get(), cert.get()) != 1) {
    return Fail("encoding the certificate");
  }
  // With der null, i2d_X509 allocates the buffer itself; it is freed with OPENSSL_free once
  // copied.
  unsigned char* der = nullptr;
  int der_len = i2d_X509(cert.get(), &der);
  if (der_len <= 0) return Fail("encoding the certificate");

  ServerCertificate result;
  result.key_pem = BioContents(key_bio.get());
  result.cert_pem = BioContents(cert_bio.get());
  result.cert_der.assign(reinterpret_cast<const char*>(der), static_cast<size_t>(der_len));
  OPENSSL_free(der);
  // The key's PEM text still sits in the BIO's buffer: wipe it there too.
  char* data = nullptr;
  long n = BIO_get_mem_data(key_bio.get(), &data);
  if (n > 0) OPENSSL_cleanse(data, static_cast<size_t>(n));

  *out = std::move(result);
  return base::Error();
}

std::string Base64NoPadding(std::string_view bytes) {
  static constexpr char kAlphabet[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  // Reserves ceil(4n/3) characters. For 5 bytes this is (20 + 2) / 3 = 7: 4 characters for the one
  // full group plus 3 for the 2 leftover bytes.
  out.reserve((bytes.size() * 4 + 2) / 3);
  size_t i = 0;
  auto byte = [&](size_t k) { return static_cast<uint32_t>(static_cast<unsigned char>(bytes[k])); };
  for (; i + 3 <= bytes.size(); i += 3) {
    // Three bytes form 24 bits, split into four 6-bit alphabet indices, high bits first.
    uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8) | byte(i + 2);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
    out += kAlphabet[v & 63];
  }
  size_t rest = bytes.size() - i;
  // One leftover byte needs two characters and two leftover bytes need three; no '=' is appended.
  if (rest == 1) {
    uint32_t v = byte(i) << 16;
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
  } else if (rest == 2) {
    uint32_t v = (byte(i) << 16) | (byte(i + 1) << 8);
    out += kAlphabet[(v >> 18) & 63];
    out += kAlphabet[(v >> 12) & 63];
    out += kAlphabet[(v >> 6) & 63];
  }
  return out;
}

base::Error CheckClientCertificatePem(std::string_view pem) {
  // The BIO reads straight from pem without copying, so pem must stay alive while the BIO is in
  // use.
  BioPtr bio(BIO_new_mem_buf(pem.data(), static_cast<int>(pem.size())));
  if (!bio) return Fail("reading PLUGIN_CLIENT_CERT");
  X509Ptr cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
  // Only confirms that a certificate parses; its dates and signer are not checked here.
  if (!cert) return Fail("PLUGIN_CLIENT_CERT holds no PEM certificate");
  return base::Error();
}

}  // namespace tfplugin::server
