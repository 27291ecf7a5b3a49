// A small console program that the Windows tests start as the game engine. It writes what it
// was handed (working directory, the engine's variables, an inherited one, whether it has a
// console window) to the file named by FZW_TEST_REPORT as UTF-8 lines "name=value", then
// waits while the file named by FZW_TEST_HOLD exists, and ends as FZW_TEST_EXIT says: a number,
// or "crash" for an access violation.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#include <fstream>
#include <string>

namespace {

std::string utf8(const std::wstring& wide) {
  if (wide.empty()) return {};
  const int length = WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()),
                                         nullptr, 0, nullptr, nullptr);
  std::string text(static_cast<std::size_t>(length), '\0');
  WideCharToMultiByte(CP_UTF8, 0, wide.data(), static_cast<int>(wide.size()), text.data(), length,
                      nullptr, nullptr);
  return text;
}

std::wstring variable(const wchar_t* name, bool& present) {
  wchar_t buffer[4096];
  const DWORD length = GetEnvironmentVariableW(name, buffer, 4096);
  present = length > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND;
  return std::wstring(buffer, length < 4096 ? length : 0);
}

std::string reported(const wchar_t* name) {
  bool present = false;
  const std::wstring value = variable(name, present);
  return present ? utf8(value) : "(unset)";
}

}  // namespace

int wmain() {
  bool present = false;
  const std::wstring reportPath = variable(L"FZW_TEST_REPORT", present);
  if (!reportPath.empty()) {
    wchar_t directory[32768];
    const DWORD length = GetCurrentDirectoryW(32768, directory);
    std::ofstream report(reportPath.c_str(), std::ios::binary | std::ios::app);
    report << "cwd=" << utf8(std::wstring(directory, length)) << "\n"
           << "FZW_PLAYCOOKIE=" << reported(L"FZW_PLAYCOOKIE") << "\n"
           << "FZW_GAMESERVER=" << reported(L"FZW_GAMESERVER") << "\n"
           << "FZW_PERSISTCOOKIE=" << reported(L"FZW_PERSISTCOOKIE") << "\n"
           << "FZW_TEST_INHERITED=" << reported(L"FZW_TEST_INHERITED") << "\n"
           << "console_window=" << (GetConsoleWindow() ? "yes" : "no") << "\n"
           << "---\n";
  }
  const std::wstring hold = variable(L"FZW_TEST_HOLD", present);
  while (!hold.empty() && GetFileAttributesW(hold.c_str()) != INVALID_FILE_ATTRIBUTES) Sleep(20);

  const std::string exit = reported(L"FZW_TEST_EXIT");
  if (exit == "crash") {
    // No error box and no debugger: the process ends with the exception's code.
    SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
    RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  }
  return exit == "(unset)" ? 0 : static_cast<int>(std::strtoul(exit.c_str(), nullptr, 10));
}
