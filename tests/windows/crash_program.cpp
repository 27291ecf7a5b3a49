// A small console program that crashes on purpose for the Windows tests: it installs the
// launcher's crash dump writer for the folder named by its argument (when there is one), then
// writes through a null pointer. It ends with 3 when the writer cannot be installed.
#include <windows.h>

#include "platform/crash_dump.h"

int wmain(int argc, wchar_t** argv) {
  if (argc > 1 && !fzw::platform::installCrashDumpWriter(argv[1])) return 3;
  *static_cast<volatile int*>(nullptr) = 1;
  return 0;
}
