/*
 * Holds one descriptor from constructor to destructor and reads through it without a buffer. read
 * passes on whatever a single call gives, while readExactly and readAt loop until the request is
 * filled, and failures leave through fail as a filesystem_error. size and stamp ask the open
 * descriptor, so they describe the file being read even if its path now names another.
 */
#include "platform/input_file.h"
#include "platform/stat_stamp_posix.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace fzw::platform {

namespace {

[[noreturn]] void fail(const char* what, const std::filesystem::path& path, int error) {
  throw std::filesystem::filesystem_error(what, path,
                                          std::error_code(error, std::generic_category()));
}

}  // namespace

InputFile::InputFile(const std::filesystem::path& path) : path_(path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // A throw here skips the destructor, so `handle_` is not closed while unset.
  if (fd < 0) fail("cannot open the file", path, errno);
  handle_ = fd;
#if defined(POSIX_FADV_SEQUENTIAL)
  ::posix_fadvise(fd, 0, 0, POSIX_FADV_SEQUENTIAL);
#endif
}

InputFile::~InputFile() {
  ::close(static_cast<int>(handle_));
}

std::size_t InputFile::read(void* buffer, std::size_t size) {
  // A signal can interrupt the call before it reads anything; it is then made again.
  for (;;) {
    const ssize_t got = ::read(static_cast<int>(handle_), buffer, size);
    if (got >= 0) return static_cast<std::size_t>(got);
    if (errno != EINTR) fail("cannot read the file", path_, errno);
  }
}

void InputFile::readExactly(void* buffer, std::size_t size) {
  auto* next = static_cast<char*>(buffer);
  while (size > 0) {
    const std::size_t got = read(next, size);
    // The call itself succeeded, so errno says nothing and EIO is given instead.
    if (got == 0) fail("the file ended early", path_, EIO);
    next += got;
    size -= got;
  }
}

void InputFile::readAt(std::uint64_t offset, void* buffer, std::size_t size) {
  auto* next = static_cast<char*>(buffer);
  while (size > 0) {
    const ssize_t got = ::pread(static_cast<int>(handle_), next, size, static_cast<off_t>(offset));
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) fail("cannot read the file", path_, errno);
    if (got == 0) fail("the file ended early", path_, EIO);
    next += got;
    size -= static_cast<std::size_t>(got);
    // A short read of 300 bytes out of 1000 at offset 5000 goes on at 5300 for the remaining 700.
    offset += static_cast<std::uint64_t>(got);
  }
}

std::uint64_t InputFile::size() const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) fail("cannot examine the file", path_, errno);
  return static_cast<std::uint64_t>(info.st_size);
}

FileStamp InputFile::stamp() const {
  struct stat info {};
  if (::fstat(static_cast<int>(handle_), &info) != 0) fail("cannot examine the file", path_, errno);
  return stampOf(info);
}

}  // namespace fzw::platform
