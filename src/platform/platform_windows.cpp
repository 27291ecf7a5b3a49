/*
 * Answers the same questions about process and system through the Windows API, converting between
 * its UTF-16 text and the callers' strings. Calls that fill a buffer of unknown size are repeated
 * with a larger one until the result fits. The functions share no state of their own.
 */
#include "platform/platform.h"

#include <windows.h>

#include <string>
#include <vector>

namespace fzw::platform {

std::filesystem::path executablePath() {
  std::vector<wchar_t> buffer(MAX_PATH);
  for (;;) {
    DWORD length = GetModuleFileNameW(nullptr, buffer.data(), static_cast<DWORD>(buffer.size()));
    if (length == 0) return {};
    // A truncated name is reported with the full buffer size as its length, so only a shorter
    // length proves the path complete. Otherwise the buffer doubles, from 260 to 520 and on.
    if (length < buffer.size()) return std::filesystem::path(std::wstring(buffer.data(), length));
    buffer.resize(buffer.size() * 2);
  }
}

std::string systemIdentifier() {
  return "win32";
}

std::string machineArchitecture() {
  // GetNativeSystemInfo reports the machine's architecture, also to a 32-bit process.
  SYSTEM_INFO info{};
  GetNativeSystemInfo(&info);
  switch (info.wProcessorArchitecture) {
    case PROCESSOR_ARCHITECTURE_AMD64:
      return "AMD64";
    case PROCESSOR_ARCHITECTURE_ARM64:
      return "ARM64";
    case PROCESSOR_ARCHITECTURE_IA64:
      return "IA64";
    case PROCESSOR_ARCHITECTURE_ARM:
      return "ARM";
    case PROCESSOR_ARCHITECTURE_INTEL:
      return "x86";
    default:
      return "";
  }
}

std::tm localCalendarTime(std::time_t time) {
  // Seconds since 1970 as the 100 ns intervals since 1601 that Windows counts in.
  constexpr long long kSecondsFrom1601To1970 = 11644473600LL;
  ULARGE_INTEGER intervals{};
  // `time` 0 gives 116444736000000000 intervals. The offset is added before the unsigned cast, so
  // times before 1970 work too, back to 1601.
  intervals.QuadPart = static_cast<unsigned long long>(time + kSecondsFrom1601To1970) * 10000000ULL;
  FILETIME fileTime{intervals.LowPart, intervals.HighPart};
  SYSTEMTIME utc{};
  SYSTEMTIME local{};
  // The zone set in Windows, with the daylight saving rule of the time's year.
  const bool converted = FileTimeToSystemTime(&fileTime, &utc) &&
                         SystemTimeToTzSpecificLocalTime(nullptr, &utc, &local);
  // If only the zone step fails, the fields hold UTC.
  if (!converted) local = utc;
  std::tm fields{};
  // std::tm counts years from 1900 and months from 0: March 2024 is stored as 124 and 2.
  fields.tm_year = local.wYear - 1900;
  fields.tm_mon = local.wMonth - 1;
  fields.tm_mday = local.wDay;
  fields.tm_hour = local.wHour;
  fields.tm_min = local.wMinute;
  fields.tm_sec = local.wSecond;
  fields.tm_wday = local.wDayOfWeek;
  // A negative value means that it is not known whether daylight saving applies.
  fields.tm_isdst = -1;
  return fields;
}

std::optional<std::string> environmentVariable(const std::string& name) {
  const std::wstring wideName = std::filesystem::u8path(name).wstring();
  std::vector<wchar_t> value(256);
  for (;;) {
    // An empty variable also returns length 0. Clearing the error first keeps an old
    // ERROR_ENVVAR_NOT_FOUND from making it look unset.
    SetLastError(ERROR_SUCCESS);
    const DWORD length =
        GetEnvironmentVariableW(wideName.c_str(), value.data(), static_cast<DWORD>(value.size()));
    if (length == 0 && GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
    // On success the length leaves out the NUL, so 255 characters fit the first buffer. For 256
    // the call returns 257, and the loop asks again, as the value may have changed meanwhile.
    if (length < value.size()) {
      return std::filesystem::path(std::wstring(value.data(), length)).u8string();
    }
    value.resize(length);  // the size it needs, with the terminating NUL
  }
}

long processId() {
  return static_cast<long>(GetCurrentProcessId());
}

void setCurrentThreadName(const std::string& name) {
  using SetThreadDescriptionFn = HRESULT(WINAPI*)(HANDLE, PCWSTR);
  auto kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return;
  auto fn = reinterpret_cast<SetThreadDescriptionFn>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetThreadDescription")));
  // Where the system lacks this function, the thread simply stays unnamed.
  if (!fn) return;
  std::wstring wide(name.begin(), name.end());
  fn(GetCurrentThread(), wide.c_str());
}

}  // namespace fzw::platform
