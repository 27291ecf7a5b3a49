/*
 * Loads a certificate and its key from PEM text through in-memory BIOs into an OpenSSL context;
 * unique_ptr holds each parsed object, so early returns free it.
 */
#include "tls_context.h"

#include <openssl/pem.h>
#include <openssl/ssl.h>

#include <memory>

namespace fzw::devserver {

namespace {

using BioPtr = std::unique_ptr<BIO, decltype(&BIO_free)>;

BioPtr memoryBio(const std::string& text) {
  // The BIO reads the string in place, so `text` must outlive it.
  return BioPtr(BIO_new_mem_buf(text.data(), static_cast<int>(text.size())), BIO_free);
}

}  // namespace

bool configureServerTls(SSL_CTX& context, const std::string& certificatePem,
                        const std::string& keyPem) {
  BioPtr certificateBio = memoryBio(certificatePem);
  BioPtr keyBio = memoryBio(keyPem);
  if (!certificateBio || !keyBio) return false;
  std::unique_ptr<X509, decltype(&X509_free)> certificate(
      PEM_read_bio_X509(certificateBio.get(), nullptr, nullptr, nullptr), X509_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!certificate || !key) return false;
  // The pair check comes last because it compares what the two calls before it loaded. When it
  // fails, the earlier settings are already in the context.
  return SSL_CTX_set_min_proto_version(&context, TLS1_2_VERSION) == 1 &&
         SSL_CTX_use_certificate(&context, certificate.get()) == 1 &&
         SSL_CTX_use_PrivateKey(&context, key.get()) == 1 &&
         SSL_CTX_check_private_key(&context) == 1;
}

}  // namespace fzw::devserver
