#pragma once

#include <optional>
#include <string>
#include <vector>

namespace fzw::demoengine {

// What the launcher handed the engine. The play cookie is a secret: it is only ever shown
// shortened, and recorded as a digest.
struct EngineEnvironment {
  std::optional<std::string> playCookie;     // FZW_PLAYCOOKIE
  std::optional<std::string> gameServer;     // FZW_GAMESERVER
  std::optional<std::string> persistCookie;  // FZW_PERSISTCOOKIE
  std::string workingDirectory;
  // Names of the toolkit's QT_* variables the engine inherited (a launcher's own window settings
  // are not to reach the game).
  std::vector<std::string> toolkitVariables;

  static EngineEnvironment fromProcess();

  // "3f9a… (64 characters)": the first four characters only when the cookie is long enough
  // that they give nothing away; "(not set)" when there is none.
  std::string shownCookie() const;
  std::string cookieDigest() const;  // SHA-256, hexadecimal; empty without a cookie
  // Lines for a terminal or a log.
  std::string summary() const;
  // One JSON object on one line, for tests.
  std::string recordLine() const;
};

}  // namespace fzw::demoengine
