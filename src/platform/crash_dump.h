#pragma once

#include <filesystem>

namespace fzw::platform {

// The name of the dump a native crash leaves, beside crash.txt.
inline constexpr const char* kCrashDumpName = "crash.dmp";

// On Windows, a native crash that nothing handles (an access violation, an illegal
// instruction) writes a minidump to `folder`/crash.dmp through the system's own dump writer
// (MiniDumpWriteDump of dbghelp.dll, loaded now and from the system folder only), then goes on
// as Windows would without it: the process ends with the crash's code. False when the writer
// cannot be loaded (nothing is installed then). Elsewhere it does nothing and gives false.
bool installCrashDumpWriter(const std::filesystem::path& folder);

}  // namespace fzw::platform
