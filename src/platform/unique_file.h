#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>

namespace fzw::platform {

// A new file under a fresh unique name, open for unbuffered binary writing. Closing it keeps
// the file: the owner decides whether to move it into place or remove it.
class UniqueFile {
 public:
  // Creates "<directory>/<prefix><random>" exclusively, so no other file is ever reused.
  // Throws std::filesystem::filesystem_error when no file can be created there.
  static UniqueFile create(const std::filesystem::path& directory, const std::string& prefix);

  UniqueFile(UniqueFile&& other) noexcept;
  UniqueFile& operator=(UniqueFile&& other) noexcept;
  UniqueFile(const UniqueFile&) = delete;
  UniqueFile& operator=(const UniqueFile&) = delete;
  ~UniqueFile();

  // Writes every byte straight to the system. Throws std::filesystem::filesystem_error.
  void write(const void* data, std::size_t size);
  // Closes the file, reporting a failure of the last writes. Throws as `write` does.
  void close();
  // Closes the file when open, ignoring any failure (for clean-up after another failure).
  void closeQuietly() noexcept;

  const std::filesystem::path& path() const { return path_; }

 private:
  UniqueFile(std::filesystem::path path, std::intptr_t handle)
      : path_(std::move(path)), handle_(handle) {}

  std::filesystem::path path_;
  std::intptr_t handle_;  // file descriptor, or HANDLE on Windows; kClosed once closed
  static constexpr std::intptr_t kClosed = -1;
};

}  // namespace fzw::platform
