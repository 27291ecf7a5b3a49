#pragma once

#include <cstddef>
#include <string>

struct evp_md_ctx_st;

namespace fzw {

// Incremental SHA-1 (OpenSSL EVP, which uses the processor's SHA instructions when it has
// them). The digest is given as 40 lower-case hexadecimal characters.
class Sha1Digest {
 public:
  Sha1Digest();
  ~Sha1Digest();
  Sha1Digest(const Sha1Digest&) = delete;
  Sha1Digest& operator=(const Sha1Digest&) = delete;

  void update(const void* data, std::size_t size);
  // Ends the digest; further updates start a new one.
  std::string hexDigest();

  static std::string of(const void* data, std::size_t size);

 private:
  void restart();

  evp_md_ctx_st* context_;
};

}  // namespace fzw
