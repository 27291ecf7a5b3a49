// A small console program that plays a virus scanner for the Windows tests: it opens the file
// named by its first argument for reading without delete sharing (so the file can be neither
// renamed nor deleted), sets the event named by its second argument once it holds the file,
// holds it for the milliseconds of its third argument, and ends with 0. It ends with 1 when the
// file cannot be opened and with 2 when the event cannot be set.
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cwchar>

int wmain(int argc, wchar_t** argv) {
  if (argc != 4) return 3;
  HANDLE file = CreateFileW(argv[1], GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (file == INVALID_HANDLE_VALUE) return 1;
  HANDLE holding = OpenEventW(EVENT_MODIFY_STATE, FALSE, argv[2]);
  if (holding == nullptr || !SetEvent(holding)) return 2;
  Sleep(static_cast<DWORD>(std::wcstoul(argv[3], nullptr, 10)));
  CloseHandle(file);
  CloseHandle(holding);
  return 0;
}
