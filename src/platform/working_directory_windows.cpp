#include "platform/long_path.h"
#include "platform/working_directory.h"

#include <windows.h>

#include <system_error>

namespace fzw::platform {

namespace fs = std::filesystem;

namespace {

std::string describe(DWORD error) {
  return std::system_category().message(static_cast<int>(error)) + " (error " +
         std::to_string(error) + ")";
}

// The classic form of a path the system gave back in the long form.
std::wstring withoutLongForm(const std::wstring& path) {
  if (path.rfind(L"\\\\?\\UNC\\", 0) == 0) return L"\\\\" + path.substr(8);
  if (path.rfind(L"\\\\?\\", 0) == 0) return path.substr(4);
  return path;
}

// The folder's name made of short (8.3) names, or empty when the volume keeps none for it.
std::wstring shortNameOf(const fs::path& folder, DWORD& error) {
  const std::wstring longForm = fileCallPath(folder);
  const DWORD needed = GetShortPathNameW(longForm.c_str(), nullptr, 0);
  if (needed == 0) {
    error = GetLastError();
    return {};
  }
  std::wstring shortName(needed, L'\0');
  const DWORD written = GetShortPathNameW(longForm.c_str(), shortName.data(), needed);
  if (written == 0 || written >= needed) {
    error = GetLastError();
    return {};
  }
  shortName.resize(written);
  return withoutLongForm(shortName);
}

// The name under which the system would take `folder` as the working directory, and what to
// say when it does not; `name` is empty when there is none.
struct WorkingDirectoryName {
  std::wstring name;
  std::string failure;  // the start of the reason, or the whole of it when `name` is empty
};

WorkingDirectoryName workingDirectoryName(const fs::path& folder) {
  std::error_code unknown;
  const fs::path full = folder.is_absolute() ? folder : fs::absolute(folder, unknown);
  const std::wstring classic = withoutLongForm(unknown ? folder.wstring() : full.wstring());
  if (classic.size() <= kWorkingDirectoryLimit) {
    return {classic, "cannot enter " + folder.u8string() + ": "};
  }
  DWORD error = ERROR_SUCCESS;
  const std::wstring shortName = shortNameOf(folder, error);
  const std::string tooLong = "cannot enter " + folder.u8string() + ": its path has " +
                              std::to_string(classic.size()) +
                              " characters, and Windows starts programs only from a folder of "
                              "at most " +
                              std::to_string(kWorkingDirectoryLimit);
  if (shortName.empty()) return {{}, tooLong + "; it has no short name: " + describe(error)};
  if (shortName.size() > kWorkingDirectoryLimit) {
    return {{}, tooLong + "; its short name has " + std::to_string(shortName.size())};
  }
  return {shortName, tooLong + "; its short name cannot be entered either: "};
}

}  // namespace

std::optional<std::string> enterWorkingDirectory(const fs::path& folder) {
  const WorkingDirectoryName entry = workingDirectoryName(folder);
  if (entry.name.empty()) return entry.failure;
  if (SetCurrentDirectoryW(entry.name.c_str())) return std::nullopt;
  return entry.failure + describe(GetLastError());
}

std::optional<std::string> workingDirectoryProblem(const fs::path& folder) {
  const WorkingDirectoryName entry = workingDirectoryName(folder);
  if (entry.name.empty()) return entry.failure;
  // What SetCurrentDirectoryW itself refuses: a name that is missing or no folder.
  const DWORD attributes = GetFileAttributesW(entry.name.c_str());
  if (attributes == INVALID_FILE_ATTRIBUTES) return entry.failure + describe(GetLastError());
  if (!(attributes & FILE_ATTRIBUTE_DIRECTORY)) return entry.failure + describe(ERROR_DIRECTORY);
  return std::nullopt;
}

}  // namespace fzw::platform
