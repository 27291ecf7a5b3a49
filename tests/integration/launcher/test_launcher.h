#pragma once

#include <chrono>
#include <optional>
#include <ostream>
#include <string>
#include <vector>

#include "core/launcher_message.h"
#include "core/launcher_queues.h"
#include "core/settings.h"
#include "core/shutdown_blocker.h"
#include "launcher/fzw_launcher.h"
#include "support/temp_dir.h"

namespace fzw {

// Readable launcher messages in test failures.
inline void PrintTo(const LauncherMessage& message, std::ostream* out) {
  *out << describe(message);
}

}  // namespace fzw

namespace fzw::test {

// A real FZWLauncher on real queues whose neighbouring states are cut short, so that a test
// drives the states under test through the machine's own requests:
// - CheckForUpdates goes straight on to GetCredentials (unless the real check is wanted);
// - Patch runs nothing and requests SubmitCredentials with `credentials`, or stops there;
// - GetCredentials is the real one for its first `realGetCredentialsEntries` entries; a later
//   entry is recorded and ends the run instead of waiting for the player;
// - LaunchGame is recorded and ends the run (unless the real one is wanted);
// - waits are recorded and skipped (unless real waits are wanted).
class TestLauncher : public FZWLauncher {
 public:
  TestLauncher(GuiToLauncherQueue& in, LauncherToGuiQueue& out) : FZWLauncher(in, out) {}

  bool realVersionCheck = false;
  bool realLaunchGame = false;
  bool realPauses = false;
  bool stopAtPatch = false;
  int realGetCredentialsEntries = 1;

  // Where the run ended in a stand-in, and what the launcher held then.
  struct Stop {
    std::string state;
    std::optional<Credentials> credentials;
    bool connectionKept = false;
    bool dontClearMessage = false;
  };
  std::optional<Stop> stoppedAt;
  std::vector<std::chrono::milliseconds> pauses;
  std::vector<Credentials> patchRuns;
  // Whether a self-update had to wait (ShutdownBlocker) at each pause and each Patch entry.
  std::vector<bool> shutdownHeldAtPauses;
  std::vector<bool> shutdownHeldAtPatchRuns;

  using FZWLauncher::enterOff;

 protected:
  void enterCheckForUpdates() override {
    if (realVersionCheck) return FZWLauncher::enterCheckForUpdates();
    request("GetCredentials");
  }
  void enterGetCredentials() override {
    if (getCredentialsEntries_++ < realGetCredentialsEntries) {
      return FZWLauncher::enterGetCredentials();
    }
    stop("GetCredentials");
  }
  void enterPatch() override {
    patchRuns.push_back(*credentials);
    shutdownHeldAtPatchRuns.push_back(!ShutdownBlocker::active().empty());
    if (stopAtPatch) return stop("Patch");
    request("SubmitCredentials",
            {credentials->username, credentials->password, credentials->rememberMe});
  }
  void exitPatch() override {}
  void enterLaunchGame() override {
    if (realLaunchGame) return FZWLauncher::enterLaunchGame();
    stop("LaunchGame");
  }
  void pause(std::chrono::milliseconds duration) override {
    pauses.push_back(duration);
    shutdownHeldAtPauses.push_back(!ShutdownBlocker::active().empty());
    if (realPauses) FZWLauncher::pause(duration);
  }

 private:
  void stop(const std::string& state) {
    stoppedAt = Stop{state, credentials, connection != nullptr, dontClearMessage};
  }
  int getCredentialsEntries_ = 0;
};

// Every message posted so far, oldest first.
inline std::vector<LauncherMessage> takeMessages(LauncherToGuiQueue& queue) {
  auto taken = queue.drain();
  return {taken.begin(), taken.end()};
}

inline LauncherMessage status(const std::string& text) {
  return LauncherMessage::with(LAUNCHER_STATUS, {text});
}
inline LauncherMessage error(const std::string& text) {
  return LauncherMessage::with(LAUNCHER_ERROR, {text});
}

// Settings for a test: the game folder, the hosts and the trusted CA, installed as the
// process's settings. Cookies are kept in the game folder's `.users` file: no session bus is
// reachable, so the system's credential store is never touched.
class LauncherEnvironment {
 public:
  explicit LauncherEnvironment(const std::string& serverHostPort = "127.0.0.1:9",
                               const std::string& caFile = "")
      : patcherBase_("PATCHER_BASE", game_.path().c_str()),
        webHost_("FIZZWICK_WEB_HOST", serverHostPort.c_str()),
        downloadHost_("FIZZWICK_DOWNLOAD_HOST", serverHostPort.c_str()),
        caFile_("SSL_CERT_FILE", caFile.empty() ? nullptr : caFile.c_str()),
        bus_("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/fzw-test-bus") {
    installSettings(computeSettings(SettingsInputs::fromProcess()));
  }

  const TempDir& game() const { return game_; }

 private:
  TempDir game_{"fzw-game-"};
  ScopedEnv patcherBase_;
  ScopedEnv webHost_;
  ScopedEnv downloadHost_;
  ScopedEnv caFile_;
  ScopedEnv bus_;
};

}  // namespace fzw::test
