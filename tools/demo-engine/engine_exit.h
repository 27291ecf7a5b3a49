#pragma once

#include <optional>
#include <string>

namespace fzw::demoengine {

// How the player ends the engine; each is an answer the launcher acts on.
enum class EngineExit {
  Done,         // exit code 0: back to the launcher for another login
  ForgetLogin,  // exit code 19: the launcher forgets the saved login
  Crash,        // killed by SIGSEGV: the launcher asks whether to log in again
};

// "0", "19" or "crash" (FZW_ENGINE_AUTO_EXIT); nothing for any other text.
std::optional<EngineExit> parseEngineExit(const std::string& text);

// The exit code for Done and ForgetLogin.
int exitCodeOf(EngineExit exit);

// Ends the process with a real SIGSEGV (without a core file), as a crashed engine would.
[[noreturn]] void crashEngine();

}  // namespace fzw::demoengine
