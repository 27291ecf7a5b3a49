#include <iostream>

#include "core/texts.h"
#include "launcher/fzw_launcher.h"
#include "patcher/patcher.h"

namespace fzw {

void FZWLauncher::enterPatch() {
  try {
    patcher = std::make_unique<Patcher>(output);
    patcher->run();
  } catch (const std::exception& failure) {
    // The run's own failure: the player is pointed at the status page and the launcher stops
    // here, with the window left open.
    std::cout << texts::LOG_PatchingFailed << failure.what() << std::endl;
    sendOutput(LauncherMessage::with(LAUNCHER_STATUS, {texts::GUI_UpdateCheckFailed()}));
    dontClearMessage = true;
    return;
  }
  request("SubmitCredentials",
          {credentials->username, credentials->password, credentials->rememberMe});
}

void FZWLauncher::exitPatch() {
  if (patcher) {
    patcher->deleteRun();
    patcher.reset();
  }
  sendOutput(LauncherMessage::with(LAUNCHER_PROGRESS, {std::int64_t{-1}}));
}

}  // namespace fzw
