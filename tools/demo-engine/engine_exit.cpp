#include "engine_exit.h"

#include <signal.h>
#include <sys/resource.h>
#include <unistd.h>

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

void crashEngine() {
  const rlimit noCore{0, 0};
  setrlimit(RLIMIT_CORE, &noCore);
  signal(SIGSEGV, SIG_DFL);
  raise(SIGSEGV);
  _exit(139);  // not reached: the signal ends the process
}

}  // namespace fzw::demoengine
