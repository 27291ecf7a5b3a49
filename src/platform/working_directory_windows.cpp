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

}  // namespace

std::optional<std::string> enterWorkingDirectory(const fs::path& folder) {
  std::error_code unknown;
  const fs::path full = folder.is_absolute() ? folder : fs::absolute(folder, unknown);
  const std::wstring classic = withoutLongForm(unknown ? folder.wstring() : full.wstring());
  if (classic.size() <= kWorkingDirectoryLimit) {
    if (SetCurrentDirectoryW(classic.c_str())) return std::nullopt;
    return "cannot enter " + folder.u8string() + ": " + describe(GetLastError());
  }
  DWORD error = ERROR_SUCCESS;
  const std::wstring shortName = shortNameOf(folder, error);
  const std::string tooLong = "cannot enter " + folder.u8string() + ": its path has " +
                              std::to_string(classic.size()) +
                              " characters, and Windows starts programs only from a folder of "
                              "at most " +
                              std::to_string(kWorkingDirectoryLimit);
  if (shortName.empty()) return tooLong + "; it has no short name: " + describe(error);
  if (shortName.size() > kWorkingDirectoryLimit) {
    return tooLong + "; its short name has " + std::to_string(shortName.size());
  }
  if (SetCurrentDirectoryW(shortName.c_str())) return std::nullopt;
  return tooLong + "; its short name cannot be entered either: " + describe(GetLastError());
}

}  // namespace fzw::platform
