#include "patcher/patcher.h"

#include <stdexcept>

namespace fzw {

Patcher::Patcher(LauncherToGuiQueue&) { throw std::runtime_error("the patcher is not built yet"); }
void Patcher::run() {}
void Patcher::deleteRun() {}
void waitForPatchWorkers() {}

}  // namespace fzw
