#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>

namespace fzw::publish {

// A file opened for binary reading whose failures name the file (PublishError).
class InputFile {
 public:
  static constexpr std::size_t kChunkSize = 128 * 1024;

  explicit InputFile(const std::filesystem::path& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Reads up to `size` bytes; 0 at the end of the file.
  std::size_t read(void* data, std::size_t size);

 private:
  std::filesystem::path path_;
  std::FILE* file_;
};

}  // namespace fzw::publish
