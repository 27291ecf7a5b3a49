#pragma once

#include <functional>
#include <string>

namespace fzw::platform {

// How the player learns that the launcher cannot start. A window program on Windows has no
// console, so there it is a message box with the title and the reason; elsewhere a line on
// standard error.
using StartFailureNotice = std::function<void(const std::string& title, const std::string& reason)>;

// Shows `reason` (UTF-8) the way the current notice does.
void tellStartFailure(const std::string& title, const std::string& reason);

// Replaces the notice (tests watch what the player would be shown); returns the one before.
// An empty notice puts the system's own back.
StartFailureNotice setStartFailureNotice(StartFailureNotice notice);

// The system's own notice, as described above.
void showStartFailureOnSystem(const std::string& title, const std::string& reason);

}  // namespace fzw::platform
