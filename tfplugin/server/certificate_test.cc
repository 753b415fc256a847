/*
 * Tests for the certificate helpers. Base64NoPadding is checked against fixed vectors. A fixture
 * generates one certificate per test at a fixed time and parses its DER with OpenSSL, so that
 * names, key usages, validity, key type, signature and self-signing can be read back. The tests
 * also compare the PEM, DER and handshake forms with each other, compare two generations for
 * distinct keys and serials, and feed CheckClientCertificatePem one real certificate and three
 * inputs that are not one.
 */
#include "tfplugin/server/certificate.h"

#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <chrono>
#include <memory>

namespace tfplugin::server {
namespace {

// Deleter that lets X509Ptr free parsed certificates with X509_free on every exit path, including
// a failed ASSERT.
struct X509Free {
  void operator()(X509* x) const { X509_free(x); }
};
using X509Ptr = std::unique_ptr<X509, X509Free>;

// d2i_X509 advances p past what it read and returns null on bytes that are not one certificate, so
// every caller checks for null.
X509Ptr FromDer(const std::string& der) {
  const unsigned char* p = reinterpret_cast<const unsigned char*>(der.data());
  return X509Ptr(d2i_X509(nullptr, &p, static_cast<long>(der.size())));
}

// Test-only inverse of Base64NoPadding: it pads back to a multiple of four, decodes, then drops
// the zero byte EVP_DecodeBlock emits for each '='. For example "Zg" becomes "Zg==", which decodes
// to 3 bytes, and removing 2 for padding leaves 1.
std::string DecodeBase64NoPadding(std::string s) {
  while (s.size() % 4 != 0) s += '=';
  std::string out(s.size(), '\0');
  int n = EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                          reinterpret_cast<const unsigned char*>(s.data()), static_cast<int>(s.size()));
  if (n < 0) return "<invalid>";
  size_t pad = 0;
  for (auto it = s.rbegin(); it != s.rend() && *it == '='; ++it) pad++;
  out.resize(static_cast<size_t>(n) - pad);
  return out;
}

TEST(Base64Test, StandardAlphabetWithoutPadding) {
  struct Case {
    std::string in, out;
  };
  // Output length is ceil(4n/3) with no '=': 1 byte gives 2 characters, 2 bytes give 3, 3 bytes
  // give 4, and the empty input gives the empty string.
  const Case cases[] = {
      {"", ""},
      {"f", "Zg"},
      {"fo", "Zm8"},
      {"foo", "Zm9v"},
      {"foob", "Zm9vYg"},
      {"fooba", "Zm9vYmE"},
      {"foobar", "Zm9vYmFy"},
      {std::string("\xfb\xff\xbf", 3), "+/+/"},  // '+' and '/', never '-' and '_'
      {std::string("\0\0", 2), "AAA"},
  };
  for (const auto& c : cases) EXPECT_EQ(Base64NoPadding(c.in), c.out) << c.out;
}

class CertificateTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(GenerateServerCertificate(now_, &cert_).ok());
    x509_ = FromDer(cert_.cert_der);
    ASSERT_NE(x509_, nullptr);
  }
  // A fixed instant, so the validity checks below compare against a known time rather than the
  // moment the test runs.
  const base::WallTime now_ = std::chrono::system_clock::from_time_t(1800000000);
  ServerCertificate cert_;
  X509Ptr x509_;
};

TEST_F(CertificateTest, NamesLocalhostInTheSanAndAllowsServerAuth) {
  // X509_get_ext_d2i returns a newly allocated stack owned by the caller, hence the explicit
  // GENERAL_NAMES_free below.
  auto* sans = static_cast<GENERAL_NAMES*>(X509_get_ext_d2i(x509_.get(), NID_subject_alt_name, nullptr, nullptr));
  ASSERT_NE(sans, nullptr);
  // Exactly one SAN entry, and it must be a DNS name.
  ASSERT_EQ(sk_GENERAL_NAME_num(sans), 1);
  const GENERAL_NAME* gn = sk_GENERAL_NAME_value(sans, 0);
  ASSERT_EQ(gn->type, GEN_DNS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(ASN1_STRING_get0_data(gn->d.dNSName)),
                        static_cast<size_t>(ASN1_STRING_length(gn->d.dNSName))),
            "localhost");
  GENERAL_NAMES_free(sans);

  EXPECT_TRUE(X509_get_extended_key_usage(x509_.get()) & XKU_SSL_SERVER);
  EXPECT_TRUE(X509_get_extended_key_usage(x509_.get()) & XKU_SSL_CLIENT);
  // X509_check_host returns 1 on a match, so this tests the SAN against the name the host
  // verifies.
  EXPECT_EQ(X509_check_host(x509_.get(), "localhost", 0, 0, nullptr), 1);
  EXPECT_EQ(X509_check_purpose(x509_.get(), X509_PURPOSE_SSL_SERVER, 0), 1);
}

TEST_F(CertificateTest, IsValidFromThirtySecondsBeforeNowAndSelfSigned) {
  const time_t now = std::chrono::system_clock::to_time_t(now_);
  // Together the first two checks pin notBefore to exactly 30 s before now at second resolution:
  // it is later than now-31 yet no later than now-30.
  time_t before = now - 31, at = now - 30, later = now + 10LL * 365 * 24 * 3600;
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(x509_.get()), &before), 1);  // not valid 31 s before
  EXPECT_EQ(X509_cmp_time(X509_get0_notBefore(x509_.get()), &at), -1);     // valid from 30 s before
  EXPECT_EQ(X509_cmp_time(X509_get0_notAfter(x509_.get()), &later), 1);    // still valid in ten years

  // A get0 accessor does not transfer ownership, so pub is never freed here.
  EVP_PKEY* pub = X509_get0_pubkey(x509_.get());
  ASSERT_NE(pub, nullptr);
  EXPECT_TRUE(EVP_PKEY_is_a(pub, "EC"));
  EXPECT_EQ(EVP_PKEY_get_bits(pub), 521);
  // Verifying with the certificate's own public key shows it is self-signed.
  EXPECT_EQ(X509_verify(x509_.get(), pub), 1);
  EXPECT_EQ(X509_get_signature_nid(x509_.get()), NID_ecdsa_with_SHA512);
}

TEST_F(CertificateTest, PemAndDerDescribeTheSameCertificateAndKey) {
  BIO* bio = BIO_new_mem_buf(cert_.cert_pem.data(), static_cast<int>(cert_.cert_pem.size()));
  X509Ptr from_pem(PEM_read_bio_X509(bio, nullptr, nullptr, nullptr));
  BIO_free(bio);
  ASSERT_NE(from_pem, nullptr);
  // X509_cmp returning 0 means the PEM and the DER decode to the same certificate.
  EXPECT_EQ(X509_cmp(from_pem.get(), x509_.get()), 0);

  bio = BIO_new_mem_buf(cert_.key_pem.data(), static_cast<int>(cert_.key_pem.size()));
  EVP_PKEY* key = PEM_read_bio_PrivateKey(bio, nullptr, nullptr, nullptr);
  BIO_free(bio);
  ASSERT_NE(key, nullptr);
  // Confirms key_pem holds the private half of the certificate's public key.
  EXPECT_EQ(X509_check_private_key(x509_.get(), key), 1);
  EVP_PKEY_free(key);

  // The handshake field decodes back to the DER.
  EXPECT_EQ(DecodeBase64NoPadding(Base64NoPadding(cert_.cert_der)), cert_.cert_der);

  // Wiping runs last because the key checks above still need key_pem.
  cert_.WipeKey();
  EXPECT_TRUE(cert_.key_pem.empty());
}

// Both certificates use the same now_, so any difference in serial or key comes from each call's
// own randomness, not from time.
TEST_F(CertificateTest, EveryProcessGetsItsOwnKeyAndSerial) {
  ServerCertificate other;
  ASSERT_TRUE(GenerateServerCertificate(now_, &other).ok());
  X509Ptr x = FromDer(other.cert_der);
  EXPECT_NE(ASN1_INTEGER_cmp(X509_get0_serialNumber(x.get()), X509_get0_serialNumber(x509_.get())), 0);
  // EVP_PKEY_eq returns 1 only for equal keys; anything else, including an error value, passes.
  EXPECT_NE(EVP_PKEY_eq(X509_get0_pubkey(x.get()), X509_get0_pubkey(x509_.get())), 1);
}

TEST(ClientCertificateTest, AcceptsPemAndRefusesAnythingElse) {
  ServerCertificate c;
  ASSERT_TRUE(GenerateServerCertificate(std::chrono::system_clock::now(), &c).ok());
  // A freshly generated server certificate doubles as a valid client certificate PEM.
  EXPECT_TRUE(CheckClientCertificatePem(c.cert_pem).ok());
  EXPECT_FALSE(CheckClientCertificatePem("").ok());
  EXPECT_FALSE(CheckClientCertificatePem("-----BEGIN CERTIFICATE-----\nnot base64\n-----END CERTIFICATE-----\n").ok());
  // A private key PEM holds no CERTIFICATE block, so it is refused just like the empty and garbled
  // inputs.
  EXPECT_FALSE(CheckClientCertificatePem(c.key_pem).ok());
}

}  // namespace
}  // namespace tfplugin::server
