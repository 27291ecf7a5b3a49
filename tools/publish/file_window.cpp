#include "file_window.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <string>

#include "publish_error.h"

namespace fzw::publish {

FileWindow::FileWindow(const std::filesystem::path& path, std::size_t window)
    : path_(path), descriptor_(::open(path.c_str(), O_RDONLY | O_CLOEXEC)), bytes_(window) {
  if (descriptor_ < 0) {
    throw PublishError("cannot read " + path.string() + ": " + std::strerror(errno));
  }
  struct stat status {};
  if (::fstat(descriptor_, &status) != 0) {
    const int error = errno;
    ::close(descriptor_);
    throw PublishError("cannot read " + path.string() + ": " + std::strerror(error));
  }
  size_ = static_cast<std::uint64_t>(status.st_size);
}

FileWindow::~FileWindow() {
  ::close(descriptor_);
}

void FileWindow::read(std::uint64_t position, void* out, std::size_t count) const {
  auto* next = static_cast<unsigned char*>(out);
  while (count > 0) {
    const ssize_t got = ::pread(descriptor_, next, count, static_cast<off_t>(position));
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) {
      throw PublishError("cannot read " + path_.string() + ": " +
                         (got < 0 ? std::strerror(errno) : "it became shorter while it was read"));
    }
    next += got;
    position += static_cast<std::uint64_t>(got);
    count -= static_cast<std::size_t>(got);
  }
}

unsigned char FileWindow::load(std::uint64_t position) {
  const std::uint64_t window = bytes_.size();
  // Some bytes on the side it came from stay in the window as well, so that a reader looking at
  // two nearby positions (a rolling hash's first and last byte) does not load it at every step.
  const std::uint64_t margin = window / 8;
  const bool backwards = filled_ > 0 && position < start_;
  const std::uint64_t end =
      backwards ? position + 1 + margin : position - std::min(position, margin) + window;
  start_ = end > window ? end - window : 0;
  filled_ = static_cast<std::size_t>(std::min<std::uint64_t>(window, size_ - start_));
  read(start_, bytes_.data(), filled_);
  return bytes_[position - start_];
}

}  // namespace fzw::publish
