/*
 * Creates uniquely named files and writes them through POSIX descriptors. An object owns its
 * descriptor until it is closed, moved from or destroyed, and kClosed in handle_ marks one that
 * owns none. Failures are thrown with the errno value and a path, except in closeQuietly, on which
 * the destructor and move assignment rely.
 */
#include "platform/unique_file.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <random>
#include <system_error>

namespace fzw::platform {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(error, std::generic_category()));
}

std::string randomSuffix() {
  static const char alphabet[] = "abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  // Both bounds are inclusive: the 36 characters have indexes 0 to 35, so the terminating zero at
  // 36 is never picked.
  std::uniform_int_distribution<int> pick(0, 35);
  std::string suffix;
  for (int i = 0; i < 10; ++i) suffix += alphabet[pick(generator)];
  return suffix;
}

}  // namespace

UniqueFile UniqueFile::create(const std::filesystem::path& directory, const std::string& prefix) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    std::filesystem::path candidate = directory / (prefix + randomSuffix());
    // 0666 before the umask: the file becomes a game file, readable like any other.
    const int fd = ::open(candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    if (fd >= 0) return UniqueFile(std::move(candidate), fd);
    // Only a taken name leads to another try; an error such as a missing directory ends the search
    // at once.
    if (errno != EEXIST) fail("cannot create a temporary file", candidate, errno);
  }
  fail("cannot find a free temporary file name", directory, EEXIST);
}

UniqueFile::UniqueFile(UniqueFile&& other) noexcept
    : path_(std::move(other.path_)), handle_(other.handle_) {
  other.handle_ = kClosed;
}

UniqueFile& UniqueFile::operator=(UniqueFile&& other) noexcept {
  if (this != &other) {
    // The descriptor held so far would leak if it were overwritten while open.
    closeQuietly();
    path_ = std::move(other.path_);
    handle_ = other.handle_;
    other.handle_ = kClosed;
  }
  return *this;
}

UniqueFile::~UniqueFile() {
  closeQuietly();
}

void UniqueFile::write(const void* data, std::size_t size) {
  if (handle_ == kClosed) fail("write to a closed file", path_, EBADF);
  const char* next = static_cast<const char*>(data);
  while (size > 0) {
    const ssize_t written = ::write(static_cast<int>(handle_), next, size);
    if (written < 0) {
      // A signal arrived before any byte was written, so the same piece is tried again.
      if (errno == EINTR) continue;
      fail("cannot write the temporary file", path_, errno);
    }
    // The system may take fewer bytes than asked: if it takes 4 of 10, the next round starts at
    // byte 4 with 6 left.
    next += written;
    size -= static_cast<std::size_t>(written);
  }
}

void UniqueFile::close() {
  if (handle_ == kClosed) return;
  const int fd = static_cast<int>(handle_);
  // Marked closed before the call, so that after a throw the destructor does not close the same
  // number again, which may belong to another file by then.
  handle_ = kClosed;
  if (::close(fd) != 0 && errno != EINTR) fail("cannot close the temporary file", path_, errno);
}

void UniqueFile::closeQuietly() noexcept {
  if (handle_ == kClosed) return;
  ::close(static_cast<int>(handle_));
  handle_ = kClosed;
}

}  // namespace fzw::platform
