/*
 * Makes a fresh CA and a server certificate signed by it, wholly in memory, and returns them as
 * PEM text. Both certificates take the same path: a new P-256 key, newCertificate for the basic
 * fields, the extensions, and sign as the last step, because the signature covers everything set
 * before it. The CA's private key is freed on return and is not part of the result, so no further
 * certificate can be issued under that CA. OpenSSL failures become exceptions through fail, and
 * the smart pointers release what was built so far.
 */
#include "dev_certificates.h"

#include <openssl/bio.h>
#include <openssl/bn.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/pem.h>
#include <openssl/x509.h>
#include <openssl/x509v3.h>

#include <functional>
#include <memory>
#include <stdexcept>

namespace fzw::devcert {

namespace {

// The free function is a template argument, so the deleter has no state to pass along. It must
// return void, which BIO_free_all does and BIO_free does not.
template <typename T, void (*Free)(T*)>
struct Deleter {
  void operator()(T* object) const { Free(object); }
};
using KeyPtr = std::unique_ptr<EVP_PKEY, Deleter<EVP_PKEY, EVP_PKEY_free>>;
using CertPtr = std::unique_ptr<X509, Deleter<X509, X509_free>>;
using BioPtr = std::unique_ptr<BIO, Deleter<BIO, BIO_free_all>>;
using BignumPtr = std::unique_ptr<BIGNUM, Deleter<BIGNUM, BN_free>>;
using ExtensionPtr = std::unique_ptr<X509_EXTENSION, Deleter<X509_EXTENSION, X509_EXTENSION_free>>;
using NamesPtr = std::unique_ptr<GENERAL_NAMES, Deleter<GENERAL_NAMES, GENERAL_NAMES_free>>;

[[noreturn]] void fail(const std::string& what) {
  std::string detail;
  // Takes the oldest queued error, usually the root cause. The rest are cleared below so that they
  // cannot turn up in the message of a later failure.
  if (unsigned long code = ERR_get_error(); code != 0) {
    char text[256];
    ERR_error_string_n(code, text, sizeof text);
    detail = std::string(": ") + text;
  }
  ERR_clear_error();
  throw std::runtime_error("cannot make development certificates: " + what + detail);
}

// Suits calls that return 1 for success as well as X509_sign, which returns the signature's size;
// 0 and negative results both count as failure.
void check(int result, const std::string& what) {
  if (result <= 0) fail(what);
}

KeyPtr makeP256Key() {
  KeyPtr key(EVP_EC_gen("P-256"));
  if (!key) fail("EC key generation");
  return key;
}

// A random 127-bit serial: unique enough that no two certificates made here ever share one.
BignumPtr makeSerial() {
  BignumPtr serial(BN_new());
  if (!serial) fail("serial number");
  check(BN_rand(serial.get(), 127, BN_RAND_TOP_ANY, BN_RAND_BOTTOM_ANY), "serial number");
  return serial;
}

CertPtr newCertificate(EVP_PKEY* subjectKey, const std::string& commonName, int validDays) {
  CertPtr cert(X509_new());
  if (!cert) fail("certificate allocation");
  // The version field counts from zero, so 2 means X.509 version 3, the one that allows
  // extensions.
  check(X509_set_version(cert.get(), 2), "certificate version");
  BignumPtr serial = makeSerial();
  if (!BN_to_ASN1_INTEGER(serial.get(), X509_get_serialNumber(cert.get()))) fail("serial number");
  // Starts an hour ago so that a clock a little behind still accepts the certificate.
  const long slackSeconds = 3600;
  if (!X509_gmtime_adj(X509_getm_notBefore(cert.get()), -slackSeconds)) fail("validity start");
  // Both ends are offsets from the current time. For 30 days the end is 86400 * 30 - 3600 =
  // 2588400 seconds ahead, so the whole span, including the hour already past, is 30 days.
  if (!X509_gmtime_adj(X509_getm_notAfter(cert.get()), 86400L * validDays - slackSeconds)) {
    fail("validity end");
  }
  // This pointer belongs to the certificate: entries added to it land there directly, and it must
  // not be freed.
  X509_NAME* subject = X509_get_subject_name(cert.get());
  check(X509_NAME_add_entry_by_txt(subject, "O", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>("Fizzwick Development"),
                                   -1, -1, 0),
        "subject name");
  check(X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char*>(commonName.c_str()), -1,
                                   -1, 0),
        "subject name");
  // The certificate takes its own reference to the key, so the caller's KeyPtr still frees its
  // own.
  check(X509_set_pubkey(cert.get(), subjectKey), "public key");
  return cert;
}

// Adds one extension given in OpenSSL's configuration syntax; `issuer` is needed for the
// authority key identifier.
void addExtension(X509* cert, X509* issuer, int nid, const char* value) {
  X509V3_CTX context;
  X509V3_set_ctx_nodb(&context);
  // The context tells OpenSSL where to look: "hash" is computed from the public key of cert,
  // "keyid" is read from issuer. Both must already hold that data when the extension is made.
  X509V3_set_ctx(&context, issuer, cert, nullptr, nullptr, 0);
  ExtensionPtr extension(X509V3_EXT_conf_nid(nullptr, &context, nid, value));
  if (!extension) fail(std::string("extension ") + OBJ_nid2sn(nid));
  // Position -1 appends. The certificate stores a copy, so the local extension is still freed
  // here.
  check(X509_add_ext(cert, extension.get(), -1), std::string("extension ") + OBJ_nid2sn(nid));
}

// Each name becomes an iPAddress entry when it parses as an IPv4 or IPv6 address, a dNSName
// otherwise.
void addSubjectAltNames(X509* cert, const std::vector<std::string>& names) {
  NamesPtr entries(sk_GENERAL_NAME_new_null());
  if (!entries) fail("subjectAltName");
  for (const std::string& name : names) {
    GENERAL_NAME* entry = GENERAL_NAME_new();
    if (!entry) fail("subjectAltName");
    if (ASN1_OCTET_STRING* address = a2i_IPADDRESS(name.c_str())) {
      // The set0 call hands the address to the entry, which frees it from then on; the DNS branch
      // does the same with its string.
      GENERAL_NAME_set0_value(entry, GEN_IPADD, address);
    } else {
      ASN1_IA5STRING* dns = ASN1_IA5STRING_new();
      if (!dns || !ASN1_STRING_set(dns, name.data(), static_cast<int>(name.size()))) {
        ASN1_IA5STRING_free(dns);
        GENERAL_NAME_free(entry);
        fail("subjectAltName " + name);
      }
      GENERAL_NAME_set0_value(entry, GEN_DNS, dns);
    }
    // Only a successful push passes ownership to the list, so on failure the entry has to be freed
    // by hand.
    if (!sk_GENERAL_NAME_push(entries.get(), entry)) {
      GENERAL_NAME_free(entry);
      fail("subjectAltName");
    }
  }
  // Encodes the list and adds it as a non-critical extension; the list itself stays owned by
  // entries. The default mode fails if the certificate already has this extension.
  check(X509_add1_ext_i2d(cert, NID_subject_alt_name, entries.get(), 0, X509V3_ADD_DEFAULT),
        "subjectAltName");
}

void sign(X509* cert, X509* issuer, EVP_PKEY* issuerKey) {
  // Copies the issuer's subject, which must be complete by now. For the CA, cert and issuer are
  // the same object, which makes it self-signed.
  check(X509_set_issuer_name(cert, X509_get_subject_name(issuer)), "issuer name");
  check(X509_sign(cert, issuerKey, EVP_sha256()), "signature");
}

std::string toPem(const std::function<int(BIO*)>& write) {
  BioPtr bio(BIO_new(BIO_s_mem()));
  if (!bio) fail("PEM buffer");
  check(write(bio.get()), "PEM encoding");
  char* data = nullptr;
  long length = BIO_get_mem_data(bio.get(), &data);
  // The data lies in the BIO's own buffer without a terminating zero and goes away with the BIO,
  // hence the copy by length.
  return std::string(data, static_cast<std::size_t>(length));
}

std::string certificatePem(X509* cert) {
  return toPem([cert](BIO* bio) { return PEM_write_bio_X509(bio, cert); });
}

std::string privateKeyPem(EVP_PKEY* key) {
  return toPem([key](BIO* bio) {
    // Without a cipher the key is written unencrypted and no passphrase is asked for.
    return PEM_write_bio_PKCS8PrivateKey(bio, key, nullptr, nullptr, 0, nullptr, nullptr);
  });
}

// A short random tag keeps the names of CAs made in different runs apart, so a client holding
// several of them never looks up the wrong one by subject.
std::string randomTag() {
  BignumPtr value = makeSerial();
  char* hex = BN_bn2hex(value.get());
  if (!hex) fail("CA name");
  // Twelve hex digits carry up to 48 bits of the random value; substr also copes with a shorter
  // text.
  std::string tag = std::string(hex).substr(0, 12);
  OPENSSL_free(hex);
  return tag;
}

}  // namespace

ServerCredentials makeServerCredentials(const std::vector<std::string>& names, int validDays) {
  if (names.empty()) throw std::runtime_error("cannot make a server certificate without a name");
  if (validDays <= 0) throw std::runtime_error("certificate validity must be at least one day");

  KeyPtr caKey = makeP256Key();
  CertPtr ca = newCertificate(caKey.get(), "Fizzwick Development CA " + randomTag(), validDays);
  addExtension(ca.get(), ca.get(), NID_basic_constraints, "critical,CA:TRUE");
  addExtension(ca.get(), ca.get(), NID_key_usage, "critical,keyCertSign,cRLSign");
  addExtension(ca.get(), ca.get(), NID_subject_key_identifier, "hash");
  // The key identifier comes from the CA itself here, so the subject key identifier has to be
  // added first.
  addExtension(ca.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  sign(ca.get(), ca.get(), caKey.get());

  KeyPtr serverKey = makeP256Key();
  // A common name is at most 64 characters; clients check the subjectAltName entries anyway.
  const std::string& firstName = names.front();
  CertPtr server =
      newCertificate(serverKey.get(),
                     firstName.size() <= 64 ? firstName : "Fizzwick development server", validDays);
  addExtension(server.get(), ca.get(), NID_basic_constraints, "critical,CA:FALSE");
  addExtension(server.get(), ca.get(), NID_key_usage, "critical,digitalSignature");
  addExtension(server.get(), ca.get(), NID_ext_key_usage, "serverAuth");
  addExtension(server.get(), ca.get(), NID_subject_key_identifier, "hash");
  addExtension(server.get(), ca.get(), NID_authority_key_identifier, "keyid:always");
  addSubjectAltNames(server.get(), names);
  sign(server.get(), ca.get(), caKey.get());

  return {certificatePem(ca.get()), certificatePem(server.get()), privateKeyPem(serverKey.get())};
}

}  // namespace fzw::devcert
