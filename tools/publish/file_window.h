#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

namespace fzw::publish {

// Reads a file at any position through a small window, so that a file of many gigabytes is
// looked at without being held in memory (a mapping would count every page read in the
// process's resident size). The window follows the direction of travel: a position after it
// loads mostly the bytes from there on, one before it mostly the bytes up to there. Failures
// throw PublishError naming the file.
class FileWindow {
 public:
  static constexpr std::size_t kDefaultWindow = 256 * 1024;

  explicit FileWindow(const std::filesystem::path& path, std::size_t window = kDefaultWindow);
  ~FileWindow();
  FileWindow(const FileWindow&) = delete;
  FileWindow& operator=(const FileWindow&) = delete;

  std::uint64_t size() const { return size_; }

  // The byte at `position`, which must be below size().
  unsigned char at(std::uint64_t position) {
    const std::uint64_t offset = position - start_;  // wraps around when before the window
    return offset < filled_ ? bytes_[offset] : load(position);
  }

  // Copies `count` bytes from `position` without moving the window; the range must lie inside
  // the file.
  void read(std::uint64_t position, void* out, std::size_t count) const;

 private:
  unsigned char load(std::uint64_t position);

  std::filesystem::path path_;
  int descriptor_;
  std::uint64_t size_ = 0;
  std::vector<unsigned char> bytes_;
  std::uint64_t start_ = 0;
  std::size_t filled_ = 0;
};

}  // namespace fzw::publish
