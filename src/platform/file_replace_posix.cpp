#include "platform/file_replace.h"

#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <system_error>

namespace fzw::platform {

namespace {

[[noreturn]] void failMove(const char* what, const std::filesystem::path& from,
                           const std::filesystem::path& to, int error) {
  throw std::filesystem::filesystem_error(what, from, to,
                                          std::error_code(error, std::generic_category()));
}

}  // namespace

bool sameFilesystem(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {};
  struct stat second {};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  return first.st_dev == second.st_dev;
}

void replaceFile(const std::filesystem::path& staged, const std::filesystem::path& target,
                 const std::filesystem::path&) {
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    if (::chmod(staged.c_str(), existing.st_mode & 07777) != 0) {
      failMove("cannot copy the permissions of the file being replaced", staged, target, errno);
    }
  }
  if (std::rename(staged.c_str(), target.c_str()) != 0) {
    failMove("cannot move the new file into place", staged, target, errno);
  }
}

}  // namespace fzw::platform
