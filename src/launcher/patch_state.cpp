#include <iostream>
#include <optional>
#include <string>

#include "core/texts.h"
#include "launcher/fzw_launcher.h"
#include "patcher/not_enough_room.h"
#include "patcher/patcher.h"

namespace fzw {

void FZWLauncher::enterPatch() {
  std::string failureStatus;
  gameOnItsWay_.emplace("an update and the login and game that follow it");
  try {
    patcher = std::make_unique<Patcher>(output);
    patcher->run();
    const std::size_t failed = patcher->filesFailed();
    const std::optional<std::string> folderProblem = gameFolderProblem();
    if (failed == 0 && !folderProblem) {
      request("SubmitCredentials",
              {credentials->username, credentials->password, credentials->rememberMe});
      return;
    }
    if (failed == 0) {
      // The engine could not be started, so a login would be used up for nothing.
      std::cout << "The game cannot be started: " << *folderProblem << std::endl;
      failureStatus = texts::gameFolderUnusable(*folderProblem);
    } else {
      // The game would start with files missing or old: no login is sent.
      std::cout << texts::LOG_PatchingFailed << failed << " of " << patcher->files().size()
                << " files could not be updated" << std::endl;
      failureStatus = texts::filesNotUpdated(failed);
    }
  } catch (const NotEnoughRoom& room) {
    std::cout << texts::LOG_PatchingFailed << room.what() << std::endl;
    failureStatus = texts::notEnoughSpace(room.missingBytes(), room.folder().u8string());
  } catch (const std::exception& failure) {
    std::cout << texts::LOG_PatchingFailed << failure.what() << std::endl;
    failureStatus = texts::GUI_UpdateCheckFailed();
  }
  waitForPlayerAfterFailedUpdate(failureStatus);
}

void FZWLauncher::waitForPlayerAfterFailedUpdate(const std::string& status) {
  // The status stays while the player may try again: the go button runs the whole update anew.
  // Unlocking the controls clears the status line, so the controls go first and the reason
  // after them, as after a game that ended.
  sendOutput(LauncherMessage::bare(LAUNCHER_ENABLE_CONTROLS));
  sendOutput(LauncherMessage::with(LAUNCHER_STATUS, {status}));
  dontClearMessage = true;
  credentials.reset();
  gameOnItsWay_.reset();
  request("GetCredentials");
}

void FZWLauncher::exitPatch() {
  if (patcher) {
    patcher->deleteRun();
    patcher.reset();
  }
  sendOutput(LauncherMessage::with(LAUNCHER_PROGRESS, {std::int64_t{-1}}));
}

}  // namespace fzw
