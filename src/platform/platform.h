#pragma once

#include <ctime>
#include <filesystem>
#include <optional>
#include <string>

namespace fzw::platform {

#if defined(_WIN32)
inline constexpr bool kIsWindows = true;
#else
inline constexpr bool kIsWindows = false;
#endif

// Full path of the running executable; empty when the system cannot tell.
std::filesystem::path executablePath();

// The system's own identifier: "win32" on Windows, "linux", "darwin".
std::string systemIdentifier();

// The machine's processor architecture as Windows reports it for the machine (also to a
// 32-bit process), e.g. "AMD64", "x86", "ARM64". Empty elsewhere.
std::string machineArchitecture();

long processId();

// The value of an environment variable as UTF-8, or nothing when it is not set. On Windows it is
// read as UTF-16, so letters outside the system's code page survive.
std::optional<std::string> environmentVariable(const std::string& name);

// The calendar time in the system's time zone at `time`. On Windows this is the zone set in
// Windows, whatever a TZ variable in the environment says (the C runtime would follow TZ, and
// read a name it does not know as UTC).
std::tm localCalendarTime(std::time_t time);

// Names the calling thread, for debuggers and crash reports.
void setCurrentThreadName(const std::string& name);

}  // namespace fzw::platform
