#pragma once

#include <cstddef>
#include <cstdio>
#include <filesystem>

namespace fzw::publish {

// A new file opened for binary writing; failures name the file (PublishError). `close` reports
// a failed final write, which a destructor could not.
class OutputFile {
 public:
  explicit OutputFile(const std::filesystem::path& path);
  ~OutputFile();
  OutputFile(const OutputFile&) = delete;
  OutputFile& operator=(const OutputFile&) = delete;

  void write(const void* data, std::size_t size);
  void close();

 private:
  std::filesystem::path path_;
  std::FILE* file_;
};

}  // namespace fzw::publish
