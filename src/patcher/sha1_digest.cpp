/*
 * Wraps one OpenSSL digest context that is kept started between calls: the constructor starts it,
 * update() feeds it, and hexDigest() finishes it, formats the bytes and starts it again. A failed
 * OpenSSL call becomes a std::runtime_error.
 */
#include "patcher/sha1_digest.h"

#include <openssl/evp.h>

#include <stdexcept>

namespace fzw {

Sha1Digest::Sha1Digest() : context_(EVP_MD_CTX_new()) {
  if (!context_) throw std::runtime_error("cannot create a SHA-1 context");
  restart();
}

Sha1Digest::~Sha1Digest() {
  EVP_MD_CTX_free(context_);
}

void Sha1Digest::restart() {
  if (EVP_DigestInit_ex(context_, EVP_sha1(), nullptr) != 1) {
    throw std::runtime_error("cannot start a SHA-1 digest");
  }
}

void Sha1Digest::update(const void* data, std::size_t size) {
  // An empty piece does not change the digest, so `data` may be null when `size` is 0.
  if (size == 0) return;
  if (EVP_DigestUpdate(context_, data, size) != 1) {
    throw std::runtime_error("cannot add to a SHA-1 digest");
  }
}

std::string Sha1Digest::hexDigest() {
  // Large enough for any EVP digest; `length` comes back as 20 for SHA-1.
  unsigned char raw[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_, raw, &length) != 1) {
    throw std::runtime_error("cannot finish a SHA-1 digest");
  }
  static const char hexDigits[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so the byte 0xa7 becomes "a7".
    text += hexDigits[raw[i] >> 4];
    text += hexDigits[raw[i] & 0x0f];
  }
  // A finished context takes no more data until it is initialised again.
  restart();
  return text;
}

std::string Sha1Digest::of(const void* data, std::size_t size) {
  Sha1Digest digest;
  digest.update(data, size);
  return digest.hexDigest();
}

}  // namespace fzw
