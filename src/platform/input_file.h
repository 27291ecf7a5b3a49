#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>

#include "platform/file_stamp.h"

namespace fzw::platform {

// A file open for unbuffered binary reading: every read goes straight to the system, and a
// read error is an error, never an early end.
class InputFile {
 public:
  // Throws std::filesystem::filesystem_error when the file cannot be opened.
  explicit InputFile(const std::filesystem::path& path);
  ~InputFile();
  InputFile(const InputFile&) = delete;
  InputFile& operator=(const InputFile&) = delete;

  // Reads up to `size` bytes; returns 0 at the end of the file. Throws on a read error.
  std::size_t read(void* buffer, std::size_t size);
  // Reads exactly `size` bytes; a file that ends sooner throws.
  void readExactly(void* buffer, std::size_t size);
  // Reads exactly `size` bytes starting at `offset`, leaving the position used by `read` alone
  // on POSIX systems (on Windows it moves it). A file that ends sooner throws.
  void readAt(std::uint64_t offset, void* buffer, std::size_t size);
  // The file's current size in bytes.
  std::uint64_t size() const;
  // Size and last write of the open file: taken before reading, it names the content read
  // unless the file is written meanwhile (which moves the stamp on).
  FileStamp stamp() const;

  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
  std::intptr_t handle_;  // file descriptor, or HANDLE on Windows
};

}  // namespace fzw::platform
