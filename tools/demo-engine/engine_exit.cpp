#include "engine_exit.h"

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>

#include <cstdlib>
#else
#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>
#endif

namespace fzw::demoengine {

std::optional<EngineExit> parseEngineExit(const std::string& text) {
  if (text == "0") return EngineExit::Done;
  if (text == "19") return EngineExit::ForgetLogin;
  if (text == "crash") return EngineExit::Crash;
  return std::nullopt;
}

int exitCodeOf(EngineExit exit) {
  return exit == EngineExit::ForgetLogin ? 19 : 0;
}

#ifdef _WIN32
void crashEngine() {
  // Ends as a crashing engine does on Windows, with an access violation (exit code 0xC0000005),
  // and without the system's crash dialog.
  SetErrorMode(SEM_FAILCRITICALERRORS | SEM_NOGPFAULTERRORBOX);
  RaiseException(EXCEPTION_ACCESS_VIOLATION, EXCEPTION_NONCONTINUABLE, 0, nullptr);
  std::abort();  // not reached
}
#else
void crashEngine() {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  signal(SIGSEGV, SIG_DFL);
  raise(SIGSEGV);
  _exit(139);  // not reached: the signal ends the process
}
#endif

}  // namespace fzw::demoengine
