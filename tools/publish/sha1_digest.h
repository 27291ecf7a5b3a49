#pragma once

#include <cstddef>
#include <filesystem>
#include <memory>
#include <string>

struct evp_md_ctx_st;

namespace fzw::publish {

// Incremental SHA-1, written as 40 lower-case hexadecimal characters.
class Sha1Digest {
 public:
  Sha1Digest();
  ~Sha1Digest();
  Sha1Digest(const Sha1Digest&) = delete;
  Sha1Digest& operator=(const Sha1Digest&) = delete;

  void add(const void* data, std::size_t size);
  // The digest of everything added; the object cannot be used afterwards.
  std::string finishHex();

  // The digest of a whole file; throws PublishError when it cannot be read.
  static std::string ofFile(const std::filesystem::path& path);

 private:
  struct ContextFree {
    void operator()(evp_md_ctx_st* context) const;
  };
  std::unique_ptr<evp_md_ctx_st, ContextFree> context_;
};

}  // namespace fzw::publish
