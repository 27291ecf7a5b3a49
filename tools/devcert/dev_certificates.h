#pragma once

#include <string>
#include <vector>

namespace fzw::devcert {

struct ServerCredentials {
  std::string caCertificatePem;      // the CA to trust (write it to a file for SSL_CERT_FILE)
  std::string serverCertificatePem;  // leaf, signed by the CA
  std::string serverKeyPem;          // the leaf's private key (PKCS#8 PEM)
};

// A new CA and a server certificate for `names` (DNS names and IPv4/IPv6 addresses as
// subjectAltName entries, e.g. {"localhost", "127.0.0.1", "::1"}), valid from an hour ago for
// `validDays` days. Throws std::runtime_error on failure.
ServerCredentials makeServerCredentials(const std::vector<std::string>& names, int validDays = 30);

}  // namespace fzw::devcert
