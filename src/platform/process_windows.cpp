#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <cerrno>
#include <cstdlib>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/process.h"

namespace fzw::platform {

namespace {

[[noreturn]] void throwLastError(const std::string& what) {
  throw std::system_error(static_cast<int>(GetLastError()), std::system_category(), what);
}

std::wstring widen(const std::string& text) {
  if (text.empty()) return std::wstring();
  const int length =
      MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), nullptr, 0);
  if (length <= 0) throwLastError("cannot convert text");
  std::wstring wide(static_cast<std::size_t>(length), L'\0');
  MultiByteToWideChar(CP_UTF8, 0, text.data(), static_cast<int>(text.size()), wide.data(), length);
  return wide;
}

}  // namespace

Process Process::start(const ProcessOptions& options) {
  // CreateProcessW may write into the command line, so it gets a buffer of its own.
  std::wstring commandText = widen(options.program);
  std::vector<wchar_t> commandLine(commandText.begin(), commandText.end());
  commandLine.push_back(L'\0');

  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION started{};
  const DWORD flags = options.noConsoleWindow ? CREATE_NO_WINDOW : 0;
  // No standard stream is redirected, so no handle needs to be inherited.
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, flags, nullptr, nullptr,
                      &startup, &started)) {
    throwLastError("cannot start " + options.program);
  }
  CloseHandle(started.hThread);
  Process process;
  process.id_ = static_cast<std::int64_t>(started.dwProcessId);
  process.handle_ = started.hProcess;
  return process;
}

Process::Process(Process&& other) noexcept
    : id_(std::exchange(other.id_, -1)),
      handle_(std::exchange(other.handle_, nullptr)),
      exitCode_(std::move(other.exitCode_)) {}

Process& Process::operator=(Process&& other) noexcept {
  if (this != &other) {
    if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
    id_ = std::exchange(other.id_, -1);
    handle_ = std::exchange(other.handle_, nullptr);
    exitCode_ = std::move(other.exitCode_);
  }
  return *this;
}

Process::~Process() {
  if (handle_) CloseHandle(static_cast<HANDLE>(handle_));
}

std::optional<std::int64_t> Process::poll() {
  if (exitCode_ || !handle_) return exitCode_;
  const DWORD waited = WaitForSingleObject(static_cast<HANDLE>(handle_), 0);
  if (waited == WAIT_TIMEOUT) return std::nullopt;
  if (waited != WAIT_OBJECT_0) throwLastError("cannot watch process " + std::to_string(id_));
  DWORD code = 0;
  if (!GetExitCodeProcess(static_cast<HANDLE>(handle_), &code)) {
    throwLastError("cannot read the exit code of process " + std::to_string(id_));
  }
  // Exit codes are unsigned on Windows (a crash reads as 3221225477, not as a negative number).
  exitCode_ = static_cast<std::int64_t>(code);
  return exitCode_;
}

bool standardOutputsAreTerminals() {
  return false;
}

void ensureOwnerExecutable(const std::filesystem::path&) {}

void setEnvironmentVariable(const std::string& name, const std::string& value) {
  // _putenv_s changes both the C runtime's copy and the process environment block that
  // CreateProcess hands to children. An empty value would remove the variable instead.
  if (value.empty()) {
    if (!SetEnvironmentVariableW(widen(name).c_str(), L"")) throwLastError("set " + name);
    return;
  }
  if (_putenv_s(name.c_str(), value.c_str()) != 0) {
    throw std::system_error(errno, std::generic_category(), "set " + name);
  }
}

void unsetEnvironmentVariable(const std::string& name) {
  if (_putenv_s(name.c_str(), "") != 0) {
    throw std::system_error(errno, std::generic_category(), "unset " + name);
  }
}

}  // namespace fzw::platform
