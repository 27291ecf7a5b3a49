// A library planted where the launcher must never look for one. When Windows loads it, it
// leaves a file <own name>-in-<program name>.loaded in the folder that FZW_PLANTED_MARKERS
// names, and does nothing else. (The launcher's environment reaches the programs it starts.)
#include <windows.h>

#include <string>

namespace {

// The file name of a module (nullptr: the program), or "" when it cannot be had.
std::wstring moduleName(HMODULE module) {
  wchar_t path[MAX_PATH];
  const DWORD pathLength = GetModuleFileNameW(module, path, MAX_PATH);
  if (pathLength == 0 || pathLength >= MAX_PATH) return L"";
  const std::wstring full(path, pathLength);
  return full.substr(full.find_last_of(L"\\/") + 1);
}

void leaveMarker(HINSTANCE self) {
  wchar_t folder[MAX_PATH];
  const DWORD folderLength = GetEnvironmentVariableW(L"FZW_PLANTED_MARKERS", folder, MAX_PATH);
  if (folderLength == 0 || folderLength >= MAX_PATH) return;
  const std::wstring marker = std::wstring(folder, folderLength) + L"\\" + moduleName(self) +
                              L"-in-" + moduleName(nullptr) + L".loaded";
  HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) leaveMarker(self);
  return TRUE;
}
