#include "platform/file_replace.h"

#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <system_error>

#include "platform/unique_file.h"

namespace fzw::platform {

namespace {

[[noreturn]] void failMove(const char* what, const std::filesystem::path& from,
                           const std::filesystem::path& to, int error) {
  throw std::filesystem::filesystem_error(what, from, to,
                                          std::error_code(error, std::generic_category()));
}

// The mount a path lies on, where the kernel reports it (Linux 5.8 and later). One filesystem
// mounted twice (a bind mount) has one device number but two mounts, and rename does not cross
// mounts.
std::optional<std::uint64_t> mountIdOf(const std::filesystem::path& path) {
#if defined(__linux__) && defined(STATX_MNT_ID)
  struct statx info {};
  if (::statx(AT_FDCWD, path.c_str(), 0, STATX_MNT_ID, &info) == 0 &&
      (info.stx_mask & STATX_MNT_ID) != 0) {
    return info.stx_mnt_id;
  }
#else
  (void)path;
#endif
  return std::nullopt;
}

void removeQuietly(const std::filesystem::path& path) {
  std::error_code ignored;
  std::filesystem::remove(path, ignored);
}

// For a rename that failed with EXDEV although the checks found one filesystem (a kernel that
// does not report mounts): the new content is copied to a fresh file beside the target, which
// is then renamed into place, and the staged file is removed.
void replaceFromAnotherMount(const std::filesystem::path& staged,
                             const std::filesystem::path& target) {
  std::filesystem::path directory = target.parent_path();
  if (directory.empty()) directory = ".";
  UniqueFile beside = UniqueFile::create(directory, "fzw-");
  beside.closeQuietly();
  try {
    // Takes over the staged file's permissions, which are already the old target's.
    std::filesystem::copy_file(staged, beside.path(),
                               std::filesystem::copy_options::overwrite_existing);
  } catch (...) {
    removeQuietly(beside.path());
    throw;
  }
  if (std::rename(beside.path().c_str(), target.c_str()) != 0) {
    const int error = errno;
    removeQuietly(beside.path());
    failMove("cannot move the new file into place", beside.path(), target, error);
  }
  removeQuietly(staged);
}

}  // namespace

bool sameFilesystem(const std::filesystem::path& a, const std::filesystem::path& b) {
  struct stat first {};
  struct stat second {};
  if (::stat(a.c_str(), &first) != 0 || ::stat(b.c_str(), &second) != 0) return false;
  if (first.st_dev != second.st_dev) return false;
  const std::optional<std::uint64_t> firstMount = mountIdOf(a);
  const std::optional<std::uint64_t> secondMount = mountIdOf(b);
  return !firstMount || !secondMount || *firstMount == *secondMount;
}

// A rename is not held up by programs that have either file open here, so nothing waits.
void replaceFile(const std::filesystem::path& staged, const std::filesystem::path& target,
                 const std::filesystem::path&, std::chrono::milliseconds) {
  struct stat existing {};
  if (::stat(target.c_str(), &existing) == 0 && S_ISREG(existing.st_mode)) {
    if (::chmod(staged.c_str(), existing.st_mode & 07777) != 0) {
      failMove("cannot copy the permissions of the file being replaced", staged, target, errno);
    }
  }
  if (std::rename(staged.c_str(), target.c_str()) == 0) return;
  const int error = errno;
  if (error == EXDEV) return replaceFromAnotherMount(staged, target);
  failMove("cannot move the new file into place", staged, target, error);
}

}  // namespace fzw::platform
