#include <filesystem>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>

#include "accounts/saved_logins_store.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/texts.h"
#include "launcher/fzw_launcher.h"
#include "launcher/reply_of_kind.h"
#include "platform/file_system.h"
#include "platform/path_resolution.h"
#include "platform/platform.h"
#include "platform/process.h"
#include "platform/working_directory.h"

namespace fzw {

namespace {

constexpr int kExitPlayedNormally = 0;
constexpr int kExitLoginNoLongerGood = 19;
constexpr auto kBeforeHiding = std::chrono::milliseconds(250);
constexpr auto kPollInterval = std::chrono::milliseconds(1500);

// The game folder as an absolute path. A relative PatcherBaseDir is taken relative to the
// working directory the launcher started in, so that it keeps naming the same folder after an
// earlier start has made the game folder the working directory.
std::filesystem::path gameDirectory() {
  const std::filesystem::path& base = settings().PatcherBaseDir;
  if (platform::isAbsolutePath(base)) return base;
  return platform::resolveAgainst(platform::initialWorkingDirectory(), base);
}

std::string engineCommand(const std::filesystem::path& gameFolder) {
  if (!platform::kIsWindows) return "./FZWEngine";
  // The platform tag's rule, with the marker looked up in the game folder itself: a relative
  // PatcherBaseDir no longer names it once the working directory is the game folder.
  std::error_code ec;
  const bool use32Bit = platform::fileExists(gameFolder / ".use_32bit", ec);
  const std::string tag =
      platformTagFor(platform::systemIdentifier(), platform::machineArchitecture(), use32Bit);
  return tag == "win64" ? "./FZWEngine64" : "./FZWEngine";
}

platform::Process startEngine(const std::filesystem::path& gameFolder,
                              std::map<std::string, std::optional<std::string>> environment) {
  platform::ProcessOptions options;
  options.program = engineCommand(gameFolder);
  options.environment = std::move(environment);
  if (platform::kIsWindows) {
    options.inputFromNullDevice = false;
    options.noConsoleWindow = true;
  } else {
    platform::ensureOwnerExecutable("FZWEngine");
    // The engine talks to the player's terminal only when the launcher itself has one.
    const bool outputWanted = platform::standardOutputsAreTerminals();
    options.inheritOutput = outputWanted;
    options.newSession = outputWanted;
  }
  return platform::Process::start(options);
}

}  // namespace

std::optional<std::string> FZWLauncher::gameFolderProblem() const {
  return platform::workingDirectoryProblem(gameDirectory());
}

void FZWLauncher::enterLaunchGame() {
  if (!credentials || !cookie || !gameserver) {
    throw std::logic_error("the game is started without a completed login");
  }
  const Credentials account = *credentials;
  // The engine's variables go to the engine alone, through its start: the launcher's own
  // environment never holds the play cookie, so no other program it starts inherits it.
  std::map<std::string, std::optional<std::string>> engineEnvironment;
  if (account.rememberMe) {
    save_login(account.username, *cookie);
    sendOutput(LauncherMessage::with(LAUNCHER_SAVE_USER, {account.username, *cookie}));
    engineEnvironment["FZW_PERSISTCOOKIE"] = "1";
  } else {
    // Only a login with Remember Me ticked asks the engine to keep its cookie, also when an
    // earlier login of this launcher run had it ticked.
    engineEnvironment["FZW_PERSISTCOOKIE"] = std::nullopt;
  }
  engineEnvironment["FZW_PLAYCOOKIE"] = *cookie;
  engineEnvironment["FZW_GAMESERVER"] = *gameserver;

  const std::filesystem::path gameFolder = gameDirectory();
  if (const auto failure = platform::enterWorkingDirectory(gameFolder)) {
    // The Patch state found the folder usable before the login; one that changed since ends
    // the launch through the launcher's last resort, as any other failure to start the engine.
    throw std::runtime_error("The game cannot be started: " + *failure);
  }
  // Held since the update when the machine came through Patch.
  if (!gameOnItsWay_) gameOnItsWay_.emplace("the game runs");
  platform::Process engine = startEngine(gameFolder, std::move(engineEnvironment));
  getLogger().info("Started the game engine, process " + std::to_string(engine.id()));

  sendOutput(LauncherMessage::with(LAUNCHER_STATUS, {std::string(texts::GUI_PlayGameFarewell)}));
  pause(kBeforeHiding);
  sendOutput(LauncherMessage::bare(LAUNCHER_HIDE));

  std::optional<std::int64_t> exitCode = engine.poll();
  while (!exitCode) {
    pause(kPollInterval);
    exitCode = engine.poll();
  }
  getLogger().info("The game engine ended with exit code " + std::to_string(*exitCode));

  if (*exitCode == kExitPlayedNormally || *exitCode == kExitLoginNoLongerGood) {
    sendOutput(LauncherMessage::bare(LAUNCHER_SHOW));
    sendOutput(LauncherMessage::bare(LAUNCHER_ENABLE_CONTROLS));
    dontClearMessage = true;
    if (*exitCode == kExitPlayedNormally) {
      if (!account.rememberMe) sendOutput(LauncherMessage::bare(LAUNCHER_CLEAR_PASSWORD));
      sendOutput(LauncherMessage::with(LAUNCHER_STATUS, {std::string(texts::GUI_PlayAgain)}));
    } else {
      remove_login(account.username);
      sendOutput(LauncherMessage::with(LAUNCHER_STATUS, {texts::loginAgain(account.username)}));
      sendOutput(LauncherMessage::bare(LAUNCHER_CLEAR_PASSWORD));
    }
    credentials.reset();
    gameOnItsWay_.reset();
    pause(kPollInterval);
    request("GetCredentials");
    return;
  }

  sendOutput(LauncherMessage::bare(LAUNCHER_SHOW));
  sendOutput(LauncherMessage::with(LAUNCHER_PLAY_RETRY, {*exitCode}));
  gameOnItsWay_.reset();  // the crash is handled; the player's answer may take any time
  if (waitForReply<bool>(input, "LaunchGame")) {
    request("GetCredentials");
  } else {
    request("Off");
  }
}

}  // namespace fzw
