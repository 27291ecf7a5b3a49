#pragma once

#include <optional>
#include <string>
#include <variant>

#include "core/credentials.h"

namespace fzw {

// The two-step code the player typed; null when the dialog was cancelled.
using TwoStepCode = std::optional<std::string>;

// One item of guiToLauncher: an account, a two-step code, or the retry answer (always true).
using WindowReply = std::variant<Credentials, TwoStepCode, bool>;

}  // namespace fzw
