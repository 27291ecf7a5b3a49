#include "platform/closing_signal.h"
#include "platform/file_replace.h"
#include "platform/long_path.h"

#include <windows.h>

#include <algorithm>
#include <random>
#include <string>
#include <system_error>
#include <thread>

namespace fzw::platform {

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

// A scanner that holds a file usually lets go within a second; the waits grow so that a long
// hold costs few attempts.
constexpr std::chrono::milliseconds kFirstWait{50};
constexpr std::chrono::milliseconds kLongestWait{4000};

[[noreturn]] void failMove(const char* what, const fs::path& from, const fs::path& to,
                           DWORD error) {
  throw fs::filesystem_error(what, from, to,
                             std::error_code(static_cast<int>(error), std::system_category()));
}

// The volume's root in its classic form (C:\ or \\server\share\ and not the long form), so that
// the roots of a long path and a short one compare equal.
std::wstring volumeOf(const fs::path& path) {
  wchar_t volume[MAX_PATH + 1] = {0};
  if (!GetVolumePathNameW(fileCallPath(path).c_str(), volume, MAX_PATH + 1)) return {};
  const std::wstring root = volume;
  if (root.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + root.substr(8);
  if (root.rfind(L"\\\\?\\", 0) == 0) return root.substr(4);
  return root;
}

std::wstring randomSuffix() {
  static const wchar_t alphabet[] = L"abcdefghijklmnopqrstuvwxyz0123456789";
  thread_local std::mt19937 generator{std::random_device{}()};
  std::uniform_int_distribution<int> pick(0, 35);
  std::wstring suffix;
  for (int i = 0; i < 10; ++i) suffix += alphabet[pick(generator)];
  return suffix;
}

// The errors of a file that another program holds open: a running program, a scanner, an
// indexer. They pass, so they are worth waiting for.
bool isInUse(DWORD error) {
  return error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION ||
         error == ERROR_LOCK_VIOLATION;
}

bool fileExists(const fs::path& path) {
  return GetFileAttributesW(fileCallPath(path).c_str()) != INVALID_FILE_ATTRIBUTES;
}

DWORD moveOver(const fs::path& from, const fs::path& to) {
  if (MoveFileExW(fileCallPath(from).c_str(), fileCallPath(to).c_str(),
                  MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
    return ERROR_SUCCESS;
  }
  return GetLastError();
}

// Whether `file` could be renamed now: a program that holds it without delete sharing keeps it
// where it is, and then the file it would replace is better left alone.
DWORD renameBlocker(const fs::path& file) {
  HANDLE handle = CreateFileW(fileCallPath(file).c_str(), DELETE,
                              FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (handle == INVALID_HANDLE_VALUE) return GetLastError();
  CloseHandle(handle);
  return ERROR_SUCCESS;
}

// Calls `attempt` until it gives anything but an in-use error, waiting longer each time, for
// at most `patience`. Gives the last error (ERROR_SUCCESS once it succeeded). With `closing`,
// the waits end as soon as the process begins closing, which is then set to true.
template <typename Attempt>
DWORD retryWhileInUse(Attempt attempt, std::chrono::milliseconds patience,
                      bool* closing = nullptr) {
  const Clock::time_point deadline = Clock::now() + patience;
  std::chrono::milliseconds wait = kFirstWait;
  for (;;) {
    const DWORD error = attempt();
    const Clock::time_point now = Clock::now();
    if (!isInUse(error) || now >= deadline) return error;
    const auto pause = std::chrono::ceil<std::chrono::milliseconds>(
        std::min<Clock::duration>(wait, deadline - now));
    if (closing == nullptr) {
      std::this_thread::sleep_for(pause);
    } else if (ClosingSignal::waitFor(pause)) {
      *closing = true;
      return error;
    }
    wait = std::min(wait * 2, kLongestWait);
  }
}

// A running program cannot be deleted or replaced, but it can be renamed on its own drive.
DWORD moveAside(const fs::path& target, const fs::path& asideDirectory, fs::path& aside) {
  for (int attempt = 0; attempt < 100; ++attempt) {
    aside = asideDirectory / (L"fzw-" + randomSuffix());
    if (MoveFileExW(fileCallPath(target).c_str(), fileCallPath(aside).c_str(), 0))
      return ERROR_SUCCESS;
    const DWORD error = GetLastError();
    if (error != ERROR_ALREADY_EXISTS && error != ERROR_FILE_EXISTS) return error;
  }
  return ERROR_FILE_EXISTS;
}

// Puts the old file back after the new one could not take its place. The name is free and
// the file is our own, so only a program that has just opened it can delay this.
void restore(const fs::path& aside, const fs::path& target, std::chrono::milliseconds patience) {
  const DWORD error = retryWhileInUse(
      [&] {
        return MoveFileExW(fileCallPath(aside).c_str(), fileCallPath(target).c_str(),
                           MOVEFILE_WRITE_THROUGH)
                   ? ERROR_SUCCESS
                   : GetLastError();
      },
      patience);
  if (error != ERROR_SUCCESS) {
    failMove("cannot put the file being replaced back in place", aside, target, error);
  }
}

// One try at the replace. Whatever it gives, the old file is in place unless the new one is.
DWORD tryReplace(const fs::path& staged, const fs::path& target, const fs::path& asideDirectory,
                 std::chrono::milliseconds patience) {
  const DWORD error = moveOver(staged, target);
  if (error == ERROR_SUCCESS || !isInUse(error) || !fileExists(target)) return error;
  if (const DWORD blocker = renameBlocker(staged); blocker != ERROR_SUCCESS) return blocker;
  fs::path aside;
  if (const DWORD asideError = moveAside(target, asideDirectory, aside);
      asideError != ERROR_SUCCESS) {
    return asideError;
  }
  const DWORD moveError = moveOver(staged, target);
  if (moveError != ERROR_SUCCESS) restore(aside, target, patience);
  return moveError;
}

}  // namespace

bool sameFilesystem(const fs::path& a, const fs::path& b) {
  const std::wstring first = volumeOf(a);
  return !first.empty() &&
         CompareStringOrdinal(first.c_str(), -1, volumeOf(b).c_str(), -1, TRUE) == CSTR_EQUAL;
}

void replaceFile(const fs::path& staged, const fs::path& target, const fs::path& asideDirectory,
                 std::chrono::milliseconds patience) {
  // A closing launcher does not wait out a scanner: the old file stays in place (putting it
  // back is waited for whatever happens), and the new one stays where it was staged.
  bool closing = false;
  const DWORD error = retryWhileInUse(
      [&] { return tryReplace(staged, target, asideDirectory, patience); }, patience, &closing);
  if (error == ERROR_SUCCESS) return;
  if (closing) {
    failMove("the launcher is closing: the file in use was not replaced", staged, target, error);
  }
  failMove("cannot move the new file into place", staged, target, error);
}

}  // namespace fzw::platform
