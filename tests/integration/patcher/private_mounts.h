#pragma once

#include <sched.h>
#include <sys/mount.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>

namespace fzw::test {

// Enters a mount namespace of the process's own, whose mounts no other process sees and which
// vanish with it; that needs root (CAP_SYS_ADMIN). Returns why not, or empty on success. Call it
// in main before any thread exists: a namespace entered later would hold only the calling
// thread, and the patch workers would not see the mounts.
inline std::string enterPrivateMountNamespace() {
  if (::unshare(CLONE_NEWNS) != 0) {
    return std::string("cannot enter a private mount namespace (needs root): ") +
           std::strerror(errno);
  }
  // Mounts made here must not spread back to the namespace the test was started in.
  if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) {
    return std::string("cannot make the mount namespace private: ") + std::strerror(errno);
  }
  return {};
}

// A tmpfs of `bytes` mounted over `folder` while it lives (in the private namespace).
class SmallFilesystem {
 public:
  SmallFilesystem(std::filesystem::path folder, std::uint64_t bytes) : folder_(std::move(folder)) {
    const std::string size = "size=" + std::to_string(bytes);
    if (::mount("tmpfs", folder_.c_str(), "tmpfs", 0, size.c_str()) != 0) {
      problem_ = std::string("cannot mount a small tmpfs: ") + std::strerror(errno);
    }
  }
  ~SmallFilesystem() {
    if (problem_.empty()) ::umount2(folder_.c_str(), MNT_DETACH);
  }
  SmallFilesystem(const SmallFilesystem&) = delete;
  SmallFilesystem& operator=(const SmallFilesystem&) = delete;

  // Why it could not be mounted; empty when it is.
  const std::string& problem() const { return problem_; }
  // Gives the filesystem a new size (the player freed space).
  bool resize(std::uint64_t bytes) const {
    const std::string size = "size=" + std::to_string(bytes);
    return ::mount("tmpfs", folder_.c_str(), "tmpfs", MS_REMOUNT, size.c_str()) == 0;
  }

 private:
  std::filesystem::path folder_;
  std::string problem_;
};

}  // namespace fzw::test
