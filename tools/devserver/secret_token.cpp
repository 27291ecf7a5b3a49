/*
 * Makes random tokens and SHA-256 digests with OpenSSL and returns both as text through one hex
 * helper; a failing OpenSSL call ends in an exception.
 */
#include "secret_token.h"

#include <openssl/evp.h>
#include <openssl/rand.h>

#include <stdexcept>
#include <vector>

namespace fzw::devserver {

namespace {

// Writes the high half of each byte first: 0xa7 gives "a7", so 32 bytes give 64 characters.
std::string hex(const unsigned char* bytes, std::size_t size) {
  static const char digits[] = "0123456789abcdef";
  std::string text;
  text.reserve(size * 2);
  for (std::size_t i = 0; i < size; ++i) {
    text += digits[bytes[i] >> 4];
    text += digits[bytes[i] & 0x0f];
  }
  return text;
}

}  // namespace

std::string randomToken(std::size_t bytes) {
  std::vector<unsigned char> raw(bytes);
  // The vector starts as zeros; without the throw, a failure would pass them off as a token.
  if (RAND_bytes(raw.data(), static_cast<int>(raw.size())) != 1) {
    throw std::runtime_error("the random generator failed");
  }
  return hex(raw.data(), raw.size());
}

std::string sha256Hex(const std::string& text) {
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_sha256(), nullptr) != 1) {
    throw std::runtime_error("SHA-256 failed");
  }
  return hex(digest, length);
}

}  // namespace fzw::devserver
