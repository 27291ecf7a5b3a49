#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#ifndef NOMINMAX
#define NOMINMAX
#endif
#include <windows.h>

#include <algorithm>
#include <cwchar>
#include <map>
#include <optional>
#include <string>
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

// Environment names are compared without regard to case on Windows.
bool sameName(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_EQUAL;
}

bool nameBefore(const std::wstring& a, const std::wstring& b) {
  return CompareStringOrdinal(a.c_str(), static_cast<int>(a.size()), b.c_str(),
                              static_cast<int>(b.size()), TRUE) == CSTR_LESS_THAN;
}

// The name of an environment entry. Entries such as "=C:=C:\games" (the per-drive working
// directories) begin with "=", which belongs to the name.
std::wstring entryName(const std::wstring& entry) {
  return entry.substr(0, entry.find(L'=', 1));
}

std::vector<std::wstring> currentEnvironment() {
  std::vector<std::wstring> entries;
  wchar_t* block = GetEnvironmentStringsW();
  if (!block) throwLastError("cannot read the environment");
  for (const wchar_t* entry = block; *entry; entry += std::wcslen(entry) + 1) {
    entries.emplace_back(entry);
  }
  FreeEnvironmentStringsW(block);
  return entries;
}

// The launcher's environment with `changes` applied, as the block CreateProcessW takes: entries
// sorted by name without regard to case, each ended by a NUL, the block by one more.
std::vector<wchar_t> childEnvironmentBlock(
    const std::map<std::string, std::optional<std::string>>& changes) {
  std::vector<std::wstring> entries;
  for (auto& entry : currentEnvironment()) {
    const std::wstring name = entryName(entry);
    bool changed = false;
    for (const auto& change : changes) changed = changed || sameName(name, widen(change.first));
    if (!changed) entries.push_back(std::move(entry));
  }
  for (const auto& [name, value] : changes) {
    if (value) entries.push_back(widen(name) + L"=" + widen(*value));
  }
  std::stable_sort(entries.begin(), entries.end(), [](const auto& a, const auto& b) {
    return nameBefore(entryName(a), entryName(b));
  });
  std::vector<wchar_t> block;
  for (const auto& entry : entries) {
    block.insert(block.end(), entry.begin(), entry.end());
    block.push_back(L'\0');
  }
  if (entries.empty()) block.push_back(L'\0');
  block.push_back(L'\0');
  return block;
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
  const DWORD flags = CREATE_UNICODE_ENVIRONMENT | (options.noConsoleWindow ? CREATE_NO_WINDOW : 0);
  std::vector<wchar_t> environment = childEnvironmentBlock(options.environment);
  // No standard stream is redirected, so no handle needs to be inherited.
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, flags,
                      environment.data(), nullptr, &startup, &started)) {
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

}  // namespace fzw::platform
