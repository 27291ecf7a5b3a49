// A library planted where the launcher must never look for one. When Windows loads it, it
// leaves a file <own name>.loaded in the folder that FZW_PLANTED_MARKERS names, and does nothing
// else.
#include <windows.h>

#include <string>

namespace {

void leaveMarker(HINSTANCE self) {
  wchar_t folder[MAX_PATH];
  const DWORD folderLength = GetEnvironmentVariableW(L"FZW_PLANTED_MARKERS", folder, MAX_PATH);
  if (folderLength == 0 || folderLength >= MAX_PATH) return;
  wchar_t path[MAX_PATH];
  const DWORD pathLength = GetModuleFileNameW(self, path, MAX_PATH);
  if (pathLength == 0 || pathLength >= MAX_PATH) return;
  std::wstring name(path, pathLength);
  name = name.substr(name.find_last_of(L"\\/") + 1);
  const std::wstring marker = std::wstring(folder, folderLength) + L"\\" + name + L".loaded";
  HANDLE file = CreateFileW(marker.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                            FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file != INVALID_HANDLE_VALUE) CloseHandle(file);
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE self, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) leaveMarker(self);
  return TRUE;
}
