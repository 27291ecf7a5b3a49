#include "platform/library_search.h"

#include <windows.h>

#include <string>

namespace fzw::platform {

namespace {

using SetDefaultDllDirectoriesFunction = BOOL(WINAPI*)(DWORD);

// Windows 7 has the call only with an update installed: it is looked up rather than imported,
// so that the launcher still starts without it.
SetDefaultDllDirectoriesFunction setDefaultDllDirectories() {
  HMODULE kernel = GetModuleHandleW(L"kernel32.dll");
  if (!kernel) return nullptr;
  return reinterpret_cast<SetDefaultDllDirectoriesFunction>(
      reinterpret_cast<void*>(GetProcAddress(kernel, "SetDefaultDllDirectories")));
}

}  // namespace

std::string restrictLibrarySearch() {
  if (SetDefaultDllDirectoriesFunction restrict = setDefaultDllDirectories()) {
    if (restrict(LOAD_LIBRARY_SEARCH_SYSTEM32 | LOAD_LIBRARY_SEARCH_APPLICATION_DIR)) return {};
    return "SetDefaultDllDirectories failed with error " + std::to_string(GetLastError());
  }
  // Without it, the working folder at least leaves the search; PATH stays in it.
  if (SetDllDirectoryW(L"")) return "this Windows cannot keep PATH out of the library search";
  return "SetDllDirectory failed with error " + std::to_string(GetLastError());
}

}  // namespace fzw::platform
