/*
 * Accepts exactly the codes of MessageType, listed one by one because they have a gap: 8 and 997
 * pass, 9 and 996 do not.
 */
#include "core/message_types.h"

namespace fzw {

bool isKnownMessageType(int code) {
  switch (code) {
    case LAUNCHER_ERROR:
    case LAUNCHER_VERSION_UPDATE:
    case LAUNCHER_REQUEST_TFA:
    case LAUNCHER_STATUS:
    case LAUNCHER_PROGRESS:
    case LAUNCHER_PLAY_RETRY:
    case LAUNCHER_ENABLE_CONTROLS:
    case LAUNCHER_CLEAR_PASSWORD:
    case LAUNCHER_SAVE_USER:
    case LAUNCHER_HIDE:
    case LAUNCHER_SHOW:
    case LAUNCHER_EXIT:
      return true;
    default:
      return false;
  }
}

}  // namespace fzw
