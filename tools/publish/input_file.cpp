/*
 * Wraps a C file handle so that it is closed on destruction and its errors become exceptions.
 */
#include "input_file.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "publish_error.h"

namespace fzw::publish {

InputFile::InputFile(const std::filesystem::path& path)
    : path_(path), file_(std::fopen(path.c_str(), "rb")) {
  if (!file_) {
    throw PublishError("cannot read " + path.string() + ": " + std::strerror(errno));
  }
}

InputFile::~InputFile() {
  std::fclose(file_);
}

std::size_t InputFile::read(void* data, std::size_t size) {
  std::size_t got = std::fread(data, 1, size, file_);
  // fread returns a short count both at the end and on an error; only ferror tells them apart.
  if (got < size && std::ferror(file_)) {
    throw PublishError("cannot read " + path_.string() + ": " + std::strerror(errno));
  }
  return got;
}

}  // namespace fzw::publish
