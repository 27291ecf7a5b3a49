// Adds a CA certificate (PEM) to the machine's trusted roots (LocalMachine\Root), as an
// administrator's certificate import does, so that the Windows cycle's programs trust the local
// backend through the system's store alone.
//
//   fzw-trust-certificate <ca.pem>
#include <windows.h>  // with wincrypt.h

#include <cstdio>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

namespace {

// Decodes in two calls, the first for the size and the second for the bytes. An empty result means
// that the text could not be decoded.
std::vector<BYTE> derFromPem(const std::string& pem) {
  DWORD size = 0;
  // Without an output buffer the call only stores the needed byte count in size. This format
  // requires the BEGIN and END lines, so bare base64 is refused.
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            nullptr, &size, nullptr, nullptr)) {
    return {};
  }
  std::vector<BYTE> der(size);
  if (!CryptStringToBinaryA(pem.data(), static_cast<DWORD>(pem.size()), CRYPT_STRING_BASE64HEADER,
                            der.data(), &size, nullptr, nullptr)) {
    return {};
  }
  der.resize(size);
  return der;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: fzw-trust-certificate <ca.pem>\n");
    return 64;
  }
  // A file that cannot be opened reads as empty text and ends in the "no PEM certificate" message
  // below.
  std::ifstream in(argv[1], std::ios::binary);
  const std::string pem((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  const std::vector<BYTE> der = derFromPem(pem);
  if (der.empty()) {
    std::fprintf(stderr, "%s: no PEM certificate\n", argv[1]);
    return 1;
  }
  // Changing this machine-wide store needs administrator rights.
  HCERTSTORE store =
      CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_LOCAL_MACHINE, L"Root");
  if (store == nullptr) {
    std::fprintf(stderr, "cannot open LocalMachine\\Root: error %lu\n", GetLastError());
    return 1;
  }
  // Replacing an existing entry lets a repeated run with the same certificate succeed.
  const BOOL added = CertAddEncodedCertificateToStore(store, X509_ASN_ENCODING, der.data(),
                                                      static_cast<DWORD>(der.size()),
                                                      CERT_STORE_ADD_REPLACE_EXISTING, nullptr);
  // Taken before the store is closed, since that call may overwrite the thread's last error.
  const DWORD error = GetLastError();
  CertCloseStore(store, 0);
  if (!added) {
    std::fprintf(stderr, "cannot add the certificate to LocalMachine\\Root: error %lu\n", error);
    return 1;
  }
  return 0;
}
