#include "devcert/dev_certificates.h"

#include <gtest/gtest.h>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <memory>
#include <stdexcept>
#include <string>

namespace {

using fzw::devcert::makeServerCredentials;
using fzw::devcert::ServerCredentials;

struct CertFree {
  void operator()(X509* cert) const { X509_free(cert); }
};
using Cert = std::unique_ptr<X509, CertFree>;

Cert parseCertificate(const std::string& pem) {
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_mem_buf(pem.data(), int(pem.size())),
                                                BIO_free);
  return Cert(PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr));
}

// Verifies `leaf` against `ca` as a TLS client would, for the host name or address `peer`.
int verifyChain(const std::string& caPem, const std::string& leafPem, const std::string& peer) {
  Cert ca = parseCertificate(caPem);
  Cert leaf = parseCertificate(leafPem);
  std::unique_ptr<X509_STORE, decltype(&X509_STORE_free)> store(X509_STORE_new(), X509_STORE_free);
  X509_STORE_add_cert(store.get(), ca.get());
  std::unique_ptr<X509_STORE_CTX, decltype(&X509_STORE_CTX_free)> context(X509_STORE_CTX_new(),
                                                                          X509_STORE_CTX_free);
  X509_STORE_CTX_init(context.get(), store.get(), leaf.get(), nullptr);
  X509_VERIFY_PARAM* param = X509_STORE_CTX_get0_param(context.get());
  X509_VERIFY_PARAM_set_purpose(param, X509_PURPOSE_SSL_SERVER);
  if (X509_VERIFY_PARAM_set1_ip_asc(param, peer.c_str()) != 1) {
    X509_VERIFY_PARAM_set1_host(param, peer.c_str(), 0);
  }
  if (X509_verify_cert(context.get()) == 1) return X509_V_OK;
  return X509_STORE_CTX_get_error(context.get());
}

TEST(DevCertificates, LeafVerifiesForEveryNameAgainstItsOwnCaOnly) {
  const ServerCredentials credentials = makeServerCredentials({"localhost", "127.0.0.1", "::1"});
  for (const char* peer : {"localhost", "127.0.0.1", "::1"}) {
    EXPECT_EQ(verifyChain(credentials.caCertificatePem, credentials.serverCertificatePem, peer),
              X509_V_OK)
        << peer;
  }
  EXPECT_EQ(
      verifyChain(credentials.caCertificatePem, credentials.serverCertificatePem, "other.example"),
      X509_V_ERR_HOSTNAME_MISMATCH);
  EXPECT_EQ(
      verifyChain(credentials.caCertificatePem, credentials.serverCertificatePem, "127.0.0.2"),
      X509_V_ERR_IP_ADDRESS_MISMATCH);

  const ServerCredentials other = makeServerCredentials({"localhost"});
  EXPECT_NE(other.caCertificatePem, credentials.caCertificatePem);
  EXPECT_NE(verifyChain(other.caCertificatePem, credentials.serverCertificatePem, "localhost"),
            X509_V_OK);
}

TEST(DevCertificates, CarriesCaAndServerExtensionsAndMatchingPkcs8Key) {
  const ServerCredentials credentials = makeServerCredentials({"localhost"});
  Cert ca = parseCertificate(credentials.caCertificatePem);
  Cert leaf = parseCertificate(credentials.serverCertificatePem);
  ASSERT_TRUE(ca && leaf);
  EXPECT_EQ(X509_check_ca(ca.get()), 1);
  EXPECT_EQ(X509_check_ca(leaf.get()), 0);
  EXPECT_TRUE(X509_get_extended_key_usage(leaf.get()) & XKU_SSL_SERVER);
  EXPECT_TRUE(X509_get_key_usage(ca.get()) & KU_KEY_CERT_SIGN);
  EXPECT_TRUE(X509_get_key_usage(leaf.get()) & KU_DIGITAL_SIGNATURE);
  ASSERT_NE(X509_get0_subject_key_id(ca.get()), nullptr);
  ASSERT_NE(X509_get0_authority_key_id(leaf.get()), nullptr);
  EXPECT_EQ(ASN1_OCTET_STRING_cmp(X509_get0_subject_key_id(ca.get()),
                                  X509_get0_authority_key_id(leaf.get())),
            0);
  EXPECT_EQ(X509_get_signature_nid(leaf.get()), NID_ecdsa_with_SHA256);

  // Valid from an hour ago, so a client whose clock is a little behind still accepts it.
  int days = 0, seconds = 0;
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, X509_get0_notBefore(leaf.get()), nullptr), 1);
  EXPECT_GE(days * 86400 + seconds, 3590);
  ASSERT_EQ(ASN1_TIME_diff(&days, &seconds, nullptr, X509_get0_notAfter(leaf.get())), 1);
  EXPECT_EQ(days, 29);  // 30 days counted from an hour ago
  EXPECT_GE(seconds, 23 * 3600 - 10);

  EXPECT_EQ(credentials.serverKeyPem.rfind("-----BEGIN PRIVATE KEY-----", 0), 0u);
  std::unique_ptr<BIO, decltype(&BIO_free)> bio(
      BIO_new_mem_buf(credentials.serverKeyPem.data(), int(credentials.serverKeyPem.size())),
      BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(bio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  ASSERT_TRUE(key);
  EXPECT_EQ(X509_check_private_key(leaf.get(), key.get()), 1);
}

TEST(DevCertificates, RefusesNoNamesAndNonPositiveValidity) {
  EXPECT_THROW(makeServerCredentials({}), std::runtime_error);
  EXPECT_THROW(makeServerCredentials({"localhost"}, 0), std::runtime_error);
}

}  // namespace
