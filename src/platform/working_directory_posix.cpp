#include "platform/working_directory.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace fzw::platform {

namespace {

std::string cannotEnter(const std::filesystem::path& folder, int error) {
  return "cannot enter " + folder.u8string() + ": " + std::generic_category().message(error);
}

}  // namespace

std::optional<std::string> enterWorkingDirectory(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::current_path(folder, error);
  if (!error) return std::nullopt;
  return "cannot enter " + folder.u8string() + ": " + error.message();
}

std::optional<std::string> workingDirectoryProblem(const std::filesystem::path& folder) {
  // chdir's own checks: the folder exists, is one, and the effective user may search it (root
  // is let through, as by chdir).
  struct stat info {};
  if (::stat(folder.c_str(), &info) != 0) return cannotEnter(folder, errno);
  if (!S_ISDIR(info.st_mode)) return cannotEnter(folder, ENOTDIR);
  if (::faccessat(AT_FDCWD, folder.c_str(), X_OK, AT_EACCESS) != 0)
    return cannotEnter(folder, errno);
  return std::nullopt;
}

}  // namespace fzw::platform
