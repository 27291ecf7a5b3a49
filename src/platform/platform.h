#pragma once

#include <filesystem>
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

// Names the calling thread, for debuggers and crash reports.
void setCurrentThreadName(const std::string& name);

}  // namespace fzw::platform
