#include <windows.h>
// dbghelp.h needs windows.h first.
#include <dbghelp.h>

#include "platform/crash_dump.h"
#include "platform/long_path.h"

namespace fzw::platform {

namespace {

using MiniDumpWriter = BOOL(WINAPI*)(HANDLE, DWORD, HANDLE, MINIDUMP_TYPE,
                                     PMINIDUMP_EXCEPTION_INFORMATION,
                                     PMINIDUMP_USER_STREAM_INFORMATION,
                                     PMINIDUMP_CALLBACK_INFORMATION);

// Set once at start, read only by the filter: a crashed process should neither allocate nor
// load libraries.
MiniDumpWriter dumpWriter = nullptr;
std::wstring* dumpPath = nullptr;

LONG WINAPI writeCrashDump(EXCEPTION_POINTERS* crash) {
  HANDLE file = CreateFileW(dumpPath->c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) {
    MINIDUMP_EXCEPTION_INFORMATION where{};
    where.ThreadId = GetCurrentThreadId();
    where.ExceptionPointers = crash;
    where.ClientPointers = FALSE;
    dumpWriter(GetCurrentProcess(), GetCurrentProcessId(), file,
               static_cast<MINIDUMP_TYPE>(MiniDumpWithThreadInfo | MiniDumpWithUnloadedModules),
               &where, nullptr, nullptr);
    CloseHandle(file);
  }
  return EXCEPTION_CONTINUE_SEARCH;
}

}  // namespace

bool installCrashDumpWriter(const std::filesystem::path& folder) {
  // Only the system folder: a dbghelp.dll planted beside the launcher or in the working
  // directory is never loaded.
  HMODULE dbghelp = LoadLibraryExW(L"dbghelp.dll", nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
  if (dbghelp == nullptr) return false;
  dumpWriter = reinterpret_cast<MiniDumpWriter>(
      reinterpret_cast<void*>(GetProcAddress(dbghelp, "MiniDumpWriteDump")));
  if (dumpWriter == nullptr) return false;
  dumpPath = new std::wstring(fileCallPath(folder / kCrashDumpName));  // kept for the process
  SetUnhandledExceptionFilter(writeCrashDump);
  return true;
}

}  // namespace fzw::platform
