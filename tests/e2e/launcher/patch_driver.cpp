// Runs one patch run of the game folder in PATCHER_BASE against the hosts of the FIZZWICK_*
// variables, exactly as the launcher's Patch state builds and runs it, then exits 0. The kill
// tests start it and SIGKILL it at random moments.
#include <iostream>

#include "core/launcher_queues.h"
#include "core/settings.h"
#include "patcher/patcher.h"

int main() {
  fzw::installSettings(fzw::computeSettings(fzw::SettingsInputs::fromProcess()));
  fzw::LauncherToGuiQueue toWindow;
  try {
    fzw::Patcher patcher(toWindow);
    std::cout << "patch run built: " << patcher.files().size() << " files" << std::endl;
    patcher.run();
    std::cout << "patch run done: " << patcher.filesDone() << " files updated" << std::endl;
    const bool complete = patcher.filesDone() == patcher.files().size();
    patcher.deleteRun();
    return complete ? 0 : 3;
  } catch (const std::exception& failure) {
    std::cerr << "patch run failed: " << failure.what() << std::endl;
    return 1;
  }
}
