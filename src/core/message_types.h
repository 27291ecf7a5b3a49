#pragma once

namespace fzw {

// Type codes of the items on launcherToGui. The values are fixed: other tools and older
// launchers speak them, so the three window commands are 997..999, not 9..11.
enum MessageType : int {
  LAUNCHER_ERROR = 0,
  LAUNCHER_VERSION_UPDATE = 1,
  LAUNCHER_REQUEST_TFA = 2,
  LAUNCHER_STATUS = 3,
  LAUNCHER_PROGRESS = 4,
  LAUNCHER_PLAY_RETRY = 5,
  LAUNCHER_ENABLE_CONTROLS = 6,
  LAUNCHER_CLEAR_PASSWORD = 7,
  LAUNCHER_SAVE_USER = 8,
  LAUNCHER_HIDE = 997,
  LAUNCHER_SHOW = 998,
  LAUNCHER_EXIT = 999,
};

bool isKnownMessageType(int code);

}  // namespace fzw
