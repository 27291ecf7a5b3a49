// FZWEngine (demo): shows what the launcher handed the game engine and lets the player end it
// with exit code 0, 19 or a crash. For tests, FZW_ENGINE_RECORD names a file that gets one JSON
// line per start (the cookie only as a digest), and FZW_ENGINE_AUTO_EXIT (0, 19 or crash) ends
// the engine at once without a window.
#include <QApplication>

#include <cstdlib>
#include <fstream>
#include <iostream>

#include "engine_environment.h"
#include "engine_exit.h"
#include "engine_window.h"

namespace {

using fzw::demoengine::EngineExit;

void record(const fzw::demoengine::EngineEnvironment& environment) {
  const char* file = std::getenv("FZW_ENGINE_RECORD");
  if (!file || !*file) return;
  std::ofstream out(file, std::ios::app);
  out << environment.recordLine();
  if (!out.flush()) std::cerr << "FZWEngine: cannot write " << file << "\n";
}

int end(EngineExit exit) {
  std::cout << "FZWEngine (demo) ends: "
            << (exit == EngineExit::Crash
                    ? std::string("crash")
                    : "exit " + std::to_string(fzw::demoengine::exitCodeOf(exit)))
            << std::endl;
  if (exit == EngineExit::Crash) fzw::demoengine::crashEngine();
  return fzw::demoengine::exitCodeOf(exit);
}

}  // namespace

int main(int argc, char** argv) {
  const auto environment = fzw::demoengine::EngineEnvironment::fromProcess();
  std::cout << environment.summary() << std::flush;
  record(environment);

  if (const char* automatic = std::getenv("FZW_ENGINE_AUTO_EXIT")) {
    if (auto exit = fzw::demoengine::parseEngineExit(automatic)) return end(*exit);
    std::cerr << "FZWEngine: FZW_ENGINE_AUTO_EXIT must be 0, 19 or crash\n";
    return 2;
  }

  QApplication application(argc, argv);
  fzw::demoengine::EngineWindow window(environment,
                                       [](EngineExit exit) { QApplication::exit(end(exit)); });
  window.show();
  return QApplication::exec();
}
