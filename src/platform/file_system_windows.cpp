/*
 * Carries out the file calls with Windows' wide-character functions, passing paths through
 * fileCallPath on the way. The questions, sizes, stamps and removals rest on attributesOf, which
 * tells a missing path (false, error clear) from a failed look (false, error set). The throwing
 * forms run the matching form with an error code and give its outcome to orThrow. Removing a
 * folder recurses down through removeTree, and createDirectories climbs to a folder that exists
 * before making anything.
 */
#include "platform/file_system.h"
#include "platform/long_path.h"

#include <windows.h>

#include <chrono>

namespace fzw::platform {

namespace fs = std::filesystem;

namespace {

// Call it straight after the failed call, since later system calls can overwrite the thread's last
// error.
std::error_code lastError() {
  return std::error_code(static_cast<int>(GetLastError()), std::system_category());
}

// The answers Windows gives for a path whose file, folder or drive is not there.
bool meansNotFound(DWORD error) {
  // Other errors, such as ERROR_ACCESS_DENIED, count as failures, so a path that cannot be
  // examined is not reported as missing.
  switch (error) {
    case ERROR_FILE_NOT_FOUND:
    case ERROR_PATH_NOT_FOUND:
    case ERROR_INVALID_NAME:
    case ERROR_INVALID_DRIVE:
    case ERROR_NOT_READY:
    case ERROR_BAD_NETPATH:
    case ERROR_BAD_NET_NAME:
    case ERROR_DIRECTORY:
      return true;
    default:
      return false;
  }
}

template <typename Result>
Result orThrow(Result result, const char* what, const fs::path& path,
               const std::error_code& error) {
  if (error) throw fs::filesystem_error(what, path, error);
  return result;
}

// 100-nanosecond steps since 1601, as FILETIME counts, to the clock of std::filesystem: through
// the system clock, with the two clocks' offset taken once so that times stay in order.
fs::file_time_type fileTimeOf(const FILETIME& time) {
  constexpr std::uint64_t kTicksFrom1601To1970 = 116444736000000000ULL;
  const std::uint64_t ticks =
      (static_cast<std::uint64_t>(time.dwHighDateTime) << 32) | time.dwLowDateTime;
  // Signed, so that times before 1970 come out negative; 116444736010000000 ticks, for example,
  // leave 10000000, one second after it.
  const auto sinceUnixEpoch = std::chrono::duration<std::int64_t, std::ratio<1, 10000000>>(
      static_cast<std::int64_t>(ticks) - static_cast<std::int64_t>(kTicksFrom1601To1970));
  static const auto clockOffset = fs::file_time_type::clock::now().time_since_epoch() -
                                  std::chrono::duration_cast<fs::file_time_type::duration>(
                                      std::chrono::system_clock::now().time_since_epoch());
  return fs::file_time_type(
      std::chrono::duration_cast<fs::file_time_type::duration>(sinceUnixEpoch) + clockOffset);
}

bool attributesOf(const fs::path& path, WIN32_FILE_ATTRIBUTE_DATA& data, std::error_code& error) {
  error.clear();
  if (GetFileAttributesExW(fileCallPath(path).c_str(), GetFileExInfoStandard, &data)) return true;
  const DWORD failure = GetLastError();
  if (!meansNotFound(failure)) {
    error = std::error_code(static_cast<int>(failure), std::system_category());
  }
  return false;
}

// Removes a folder's content, then the folder; counts what it removed.
std::uintmax_t removeTree(const fs::path& path, std::error_code& error) {
  std::uintmax_t removed = 0;
  // The whole list is read before the first removal, so no search is open on the folder while its
  // entries go.
  for (const fs::path& entry : directoryEntries(path, error)) {
    // A listing that failed partway can still hold entries; this stops before any of them is
    // removed.
    if (error) break;
    WIN32_FILE_ATTRIBUTE_DATA data{};
    if (!attributesOf(entry, data, error)) {
      if (error) break;
      continue;
    }
    // A link to a folder is removed itself, never what it leads to.
    const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 &&
                        (data.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT) == 0;
    // A folder adds its whole subtree: two files and an empty subfolder give 3, and the folder
    // itself makes 4 below.
    removed += folder ? removeTree(entry, error) : (removeFile(entry, error) ? 1 : 0);
    if (error) break;
  }
  // removeFile clears `error` at its start, so going on here would lose the failure.
  if (error) return removed;
  return removed + (removeFile(path, error) ? 1 : 0);
}

}  // namespace

fs::file_type fileType(const fs::path& path, std::error_code& error) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!attributesOf(path, data, error)) {
    return error ? fs::file_type::none : fs::file_type::not_found;
  }
  return (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0 ? fs::file_type::directory
                                                                 : fs::file_type::regular;
}

bool fileExists(const fs::path& path, std::error_code& error) {
  // A failed look gives file_type::none, which differs from not_found, so `error` has to be tested
  // too.
  return fileType(path, error) != fs::file_type::not_found && !error;
}

bool fileExists(const fs::path& path) {
  std::error_code error;
  return orThrow(fileExists(path, error), "cannot tell whether it exists", path, error);
}

bool isRegularFile(const fs::path& path, std::error_code& error) {
  return fileType(path, error) == fs::file_type::regular;
}

bool isDirectory(const fs::path& path, std::error_code& error) {
  return fileType(path, error) == fs::file_type::directory;
}

bool isDirectory(const fs::path& path) {
  std::error_code error;
  return orThrow(isDirectory(path, error), "cannot tell whether it is a folder", path, error);
}

bool createDirectory(const fs::path& path, std::error_code& error) {
  error.clear();
  if (CreateDirectoryW(fileCallPath(path).c_str(), nullptr)) return true;
  // Kept before isDirectory runs, whose own system calls may change the last error.
  const DWORD failure = GetLastError();
  // Only a folder already there is no failure; a file of that name is.
  if (failure == ERROR_ALREADY_EXISTS && isDirectory(path, error)) return false;
  // isDirectory clears `error` when it finds a file, so the first failure is reported; if the look
  // itself failed, that error stays.
  if (!error) error = std::error_code(static_cast<int>(failure), std::system_category());
  return false;
}

bool createDirectory(const fs::path& path) {
  std::error_code error;
  return orThrow(createDirectory(path, error), "cannot create the folder", path, error);
}

// With only C:\a there, C:\a\b\c recurses up to C:\a, which returns false with no error, then
// makes b and c on the way back.
bool createDirectories(const fs::path& path, std::error_code& error) {
  const fs::file_type found = fileType(path, error);
  if (error) return false;
  if (found == fs::file_type::directory) return false;
  if (found != fs::file_type::not_found) {
    error = std::make_error_code(std::errc::not_a_directory);
    return false;
  }
  const fs::path parent = path.parent_path();
  // A root or a name without a folder has nothing above it to make.
  if (!parent.empty() && parent != path && parent.relative_path() != fs::path()) {
    createDirectories(parent, error);
    if (error) return false;
  }
  return createDirectory(path, error);
}

bool createDirectories(const fs::path& path) {
  std::error_code error;
  return orThrow(createDirectories(path, error), "cannot create the folders", path, error);
}

std::uintmax_t fileSize(const fs::path& path, std::error_code& error) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!attributesOf(path, data, error) || (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)) {
    // attributesOf leaves `error` clear both for a missing path and for a folder, yet neither has
    // a size to give.
    if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    return static_cast<std::uintmax_t>(-1);
  }
  // The halves join to 64 bits: high 1 and low 5 give 4294967301. The cast comes first because
  // shifting a 32-bit value by 32 is undefined.
  return (static_cast<std::uintmax_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

FileStamp fileStamp(const fs::path& path, std::error_code& error) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!attributesOf(path, data, error)) {
    if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    return {};
  }
  // Raw FILETIME ticks, not passed through fileTimeOf: InputFile::stamp packs them the same way,
  // so stamps from a path and from an open file compare.
  return {(static_cast<std::uint64_t>(data.nFileSizeHigh) << 32) | data.nFileSizeLow,
          static_cast<std::int64_t>(
              (static_cast<std::uint64_t>(data.ftLastWriteTime.dwHighDateTime) << 32) |
              data.ftLastWriteTime.dwLowDateTime)};
}

fs::file_time_type lastWriteTime(const fs::path& path, std::error_code& error) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!attributesOf(path, data, error)) {
    if (!error) error = std::make_error_code(std::errc::no_such_file_or_directory);
    return fs::file_time_type::min();
  }
  return fileTimeOf(data.ftLastWriteTime);
}

bool removeFile(const fs::path& path, std::error_code& error) {
  WIN32_FILE_ATTRIBUTE_DATA data{};
  if (!attributesOf(path, data, error)) return false;
  const std::wstring callPath = fileCallPath(path);
  // A link to a folder carries the directory attribute too, so RemoveDirectoryW is the call that
  // takes it away; a folder that still has content fails and sets `error`.
  const bool folder = (data.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY) != 0;
  if (folder ? RemoveDirectoryW(callPath.c_str()) : DeleteFileW(callPath.c_str())) return true;
  error = lastError();
  return false;
}

std::uintmax_t removeAll(const fs::path& path, std::error_code& error) {
  const fs::file_type found = fileType(path, error);
  if (error) return static_cast<std::uintmax_t>(-1);
  if (found == fs::file_type::not_found) return 0;
  const std::uintmax_t removed = found == fs::file_type::directory
                                     ? removeTree(path, error)
                                     : (removeFile(path, error) ? 1 : 0);
  return error ? static_cast<std::uintmax_t>(-1) : removed;
}

std::vector<fs::path> directoryEntries(const fs::path& path, std::error_code& error) {
  error.clear();
  std::vector<fs::path> entries;
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(fileCallPath(path / L"*").c_str(), &found);
  if (search == INVALID_HANDLE_VALUE) {
    error = lastError();
    return entries;
  }
  // FindFirstFileW has already filled `found` with the first entry, so the name is used before the
  // search moves on.
  do {
    const std::wstring name = found.cFileName;
    if (name != L"." && name != L"..") entries.push_back(path / name);
  } while (FindNextFileW(search, &found));
  // FindNextFileW gives false both at the end and on a failure; only the last error tells them
  // apart, and it is read before FindClose can change it.
  if (GetLastError() != ERROR_NO_MORE_FILES) error = lastError();
  FindClose(search);
  return entries;
}

std::vector<fs::path> directoryEntries(const fs::path& path) {
  std::error_code error;
  std::vector<fs::path> entries = directoryEntries(path, error);
  return orThrow(std::move(entries), "cannot list the folder", path, error);
}

fs::space_info diskSpace(const fs::path& path, std::error_code& error) {
  error.clear();
  // The call wants a folder, which need not be the drive's root; a trailing separator keeps a
  // long-form path from being read as a file.
  std::wstring folder = fileCallPath(path);
  if (!folder.empty() && folder.back() != L'\\') folder += L'\\';
  ULARGE_INTEGER available{};
  ULARGE_INTEGER capacity{};
  ULARGE_INTEGER free{};
  if (!GetDiskFreeSpaceExW(folder.c_str(), &available, &capacity, &free)) {
    error = lastError();
    const auto unknown = static_cast<std::uintmax_t>(-1);
    return fs::space_info{unknown, unknown, unknown};
  }
  // space_info takes capacity, free, available, another order than the call's; `available` is what
  // this user may fill, which a quota can make smaller than `free`.
  return fs::space_info{capacity.QuadPart, free.QuadPart, available.QuadPart};
}

fs::path fileStreamPath(const fs::path& path) {
  return fs::path(fileCallPath(path));
}

}  // namespace fzw::platform
