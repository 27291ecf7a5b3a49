#include "platform/file_replace.h"

#include <windows.h>

#include <random>
#include <string>
#include <system_error>

namespace fzw::platform {

namespace {

[[noreturn]] void failMove(const char* what, const std::filesystem::path& from,
                           const std::filesystem::path& to, DWORD error) {
  throw std::filesystem::filesystem_error(
      what, from, to, std::error_code(static_cast<int>(error), std::system_category()));
}

std::wstring volumeOf(const std::filesystem::path& path) {
  wchar_t volume[MAX_PATH + 1] = {0};
  std::error_code ec;
  const std::filesystem::path full = std::filesystem::absolute(path, ec);
  if (ec || !GetVolumePathNameW(full.c_str(), volume, MAX_PATH + 1)) return {};
  return volume;
}

std::wstring randomSuffix() {
  static const wchar_t alphabet[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, 35);
  std::wstring suffix;
  for (int i = 0; i < 10; ++i) suffix += alphabet[pick(generator)];
  return suffix;
}

bool isInUse(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_LOCK_VIOLATION;
}

// A running program cannot be deleted or replaced, but it can be renamed on its own drive.
void moveAside(const std::filesystem::path& target, const std::filesystem::path& asideDirectory) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    const std::filesystem::path aside = asideDirectory / (L"fzw-" + randomSuffix());
    if (MoveFileExW(target.c_str(), aside.c_str(), 0)) return;
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) {
      failMove("cannot move the file in use aside", target, aside, error);
    }
  }
  failMove("cannot find a free name to move the file in use aside", target, asideDirectory,
           ERROR_FILE_EXISTS);
}

}  // namespace

bool sameFilesystem(const std::filesystem::path& a, const std::filesystem::path& b) {
  const std::wstring first = volumeOf(a);
  return !first.empty() &&
         CompareStringOrdinal(first.c_str(), -1, volumeOf(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

void replaceFile(const std::filesystem::path& staged, const std::filesystem::path& target,
                 const std::filesystem::path& asideDirectory) {
  if (MoveFileExW(staged.c_str(), target.c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return;
  }
  const DWORD error = GetLastError();
  if (!isInUse(error) || GetFileAttributesW(target.c_str()) == INVALID_FILE_ATTRIBUTES) {
    failMove("cannot move the new file into place", staged, target, error);
  }
  moveAside(target, asideDirectory);
  if (!MoveFileExW(staged.c_str(), target.c_str(),
                   MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    failMove("cannot move the new file into place", staged, target, GetLastError());
  }
}

}  // namespace fzw::platform
