/*
 * Wraps a C file handle for a file that must not exist yet: the "x" in the open mode makes opening
 * an existing one fail.
 */
#include "output_file.h"

#include <cerrno>
#include <cstring>
#include <string>

#include "publish_error.h"

namespace fzw::publish {

namespace {

[[noreturn]] void failWriting(const std::filesystem::path& path) {
  throw PublishError("cannot write " + path.string() + ": " + std::strerror(errno));
}

}  // namespace

OutputFile::OutputFile(const std::filesystem::path& path)
    : path_(path), file_(std::fopen(path.c_str(), "wbx")) {
  if (!file_) failWriting(path_);
}

OutputFile::~OutputFile() {
  if (file_) std::fclose(file_);
}

void OutputFile::write(const void* data, std::size_t size) {
  if (size != 0 && std::fwrite(data, 1, size, file_) != size) failWriting(path_);
}

void OutputFile::close() {
  std::FILE* file = file_;
  // The handle is cleared first because fclose gives it up even when it fails, and the destructor
  // must not close it again.
  file_ = nullptr;
  if (std::fclose(file) != 0) failWriting(path_);
}

}  // namespace fzw::publish
