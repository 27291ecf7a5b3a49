/*
 * Computes SHA-1 through OpenSSL's EVP interface, from pieces of data or from a whole file read in
 * chunks. The constructor starts the digest, any number of add calls feed it, and finishHex closes
 * it and writes it as text. A failing OpenSSL call becomes a PublishError.
 */
#include "sha1_digest.h"

#include <openssl/evp.h>

#include <cstdio>
#include <vector>

#include "input_file.h"
#include "publish_error.h"

namespace fzw::publish {

void Sha1Digest::ContextFree::operator()(evp_md_ctx_st* context) const {
  EVP_MD_CTX_free(context);
}

Sha1Digest::Sha1Digest() : context_(EVP_MD_CTX_new()) {
  // If starting fails, the context is still freed, since context_ is already a complete member
  // when the constructor throws.
  if (!context_ || EVP_DigestInit_ex(context_.get(), EVP_sha1(), nullptr) != 1) {
    throw PublishError("cannot start a SHA-1 digest");
  }
}

Sha1Digest::~Sha1Digest() = default;

void Sha1Digest::add(const void* data, std::size_t size) {
  if (size != 0 && EVP_DigestUpdate(context_.get(), data, size) != 1) {
    throw PublishError("SHA-1 digest update failed");
  }
}

std::string Sha1Digest::finishHex() {
  unsigned char raw[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_DigestFinal_ex(context_.get(), raw, &length) != 1) {
    throw PublishError("SHA-1 digest failed");
  }
  static const char hex[] = "0123456789abcdef";
  std::string text;
  text.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    // High half first: the byte 0xa7 becomes "a7", so the 20 bytes of SHA-1 give 40 characters.
    text += hex[raw[i] >> 4];
    text += hex[raw[i] & 0x0f];
  }
  return text;
}

std::string Sha1Digest::ofFile(const std::filesystem::path& path) {
  InputFile in(path);
  Sha1Digest digest;
  std::vector<char> buffer(InputFile::kChunkSize);
  while (std::size_t got = in.read(buffer.data(), buffer.size())) digest.add(buffer.data(), got);
  return digest.finishHex();
}

}  // namespace fzw::publish
