#pragma once

#include <gtest/gtest.h>

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "dev_server.h"
#include "e2e_figures.h"
#include "game_content.h"
#include "launcher_session.h"
#include "status_line_reader.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "window_driver.h"
#include "x_display.h"

namespace fzw::e2e {

// Made once for the whole suite: the X server, the driver of its windows and the status line
// reader (whose offscreen reference window takes a moment to build).
struct E2eWorld {
  XDisplay display;
  WindowDriver driver{display.name()};
  StatusLineReader reader;
};
E2eWorld& world();

// Texts the status line shows, as a player reads them.
namespace shown {
inline const std::string kPrompt = "Please enter your username and password.";
inline const std::string kFarewell = "Hope you had fun in Gloamburg. Come back soon!";
inline const std::string kHaveFun = "Have Fun!";
inline const std::string kAuthing = "Contacting the Gloam Council...";
std::string loginAgain(const std::string& account);
std::string queue(int seconds);
}  // namespace shown

// The accounts of the local backend in these tests.
namespace accounts {
inline const std::string kPlain = "wren", kPlainPassword = "lantern-42";
inline const std::string kPlainServer = "gloam-7.test:7198";
inline const std::string kTwoStep = "moth", kTwoStepPassword = "moonlit", kTwoStepCode = "424242";
inline const std::string kQueued = "queued", kQueuedPassword = "patience";
inline const int kQueueSeconds = 4;  // long enough to be seen on a busy machine
}  // namespace accounts

// A game file of a fixed size in incompressible bytes, the same in both releases. A test that
// needs a download to last a known time at a throttled rate removes it from the game folder:
// its compressed copy is at least this long whatever the build, where the engine's size
// depends on the build type (debug information or not).
namespace slow_file {
inline const std::string kName = "data/cinematics.pak";
constexpr std::size_t kBytes = 768 * 1024;
}  // namespace slow_file

// One installed game, its content tree on two mirrors (nginx first, the local backend second)
// and a launcher pointed at them.
class LauncherTest : public ::testing::Test {
 protected:
  LauncherTest();

  // The two releases of the game: the second changes some files, adds one and keeps the rest.
  static const GameRelease& releaseOne();
  static const GameRelease& releaseTwo();

  // Publishes the releases (oldest first), then starts nginx and the backend on the tree.
  // `mirrors` names the mirrors in order: "nginx" and "backend".
  void serve(const std::vector<const GameRelease*>& releases,
             const std::vector<std::string>& mirrors = {"nginx", "backend"});
  std::vector<std::string> mirrorAddresses(const std::vector<std::string>& mirrors) const;

  // Adds a CA to the bundle the launcher and the driver trust.
  void trustAlso(const std::filesystem::path& caFile);

  // What a launcher of this test is pointed at; `gameFolder` empty: the test's game folder.
  LauncherSetup launcherSetup(const std::filesystem::path& gameFolder = {}) const;
  std::unique_ptr<LauncherSession> startLauncher(const std::filesystem::path& gameFolder = {});
  // On another X display, with more environment variables.
  std::unique_ptr<LauncherSession> startLauncher(
      const XDisplay& display, const WindowDriver& driver,
      const std::vector<std::pair<std::string, std::string>>& extraEnvironment);
  // The patch run driver, on the same game folder and hosts as the launcher.
  std::unique_ptr<ChildProcess> startPatchDriver(const std::filesystem::path& outputFile);
  // Types the account and password and submits them with the go button or with Enter.
  void logIn(LauncherSession& launcher, const std::string& account, const std::string& password,
             bool rememberMe = false, bool withEnter = false);
  // Waits for the window to hide for the game, then to come back after it.
  void playAndLeave(LauncherSession& launcher, EngineExit how);

  // The status line text among `candidates` (the common ones are always candidates).
  std::optional<std::string> statusShown(const LauncherSession& launcher,
                                         std::vector<std::string> candidates = {});
  // Waits until the status line shows `text`.
  bool waitForStatus(const LauncherSession& launcher, const std::string& text,
                     std::chrono::milliseconds timeout = std::chrono::seconds(30));

  // Every game file against the manifest; counted in the suite's figures.
  void expectGameUpToDate();
  FolderCheck countedCheck(FolderCheck check);
  // After a cut run: each game file holds one of its allowed digests, and nothing else is left
  // in the game folder; `when` names the moment in the failure message.
  void expectOnlyAllowedContents(const std::map<std::string, std::set<std::string>>& allowed,
                                 const std::string& when);

  std::vector<EngineRecord> engineRecords() const { return readEngineRecords(engineRecord_); }
  bool waitForEngineRecords(std::size_t count,
                            std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;

  test::TempDir root_{"fzw-e2e-"};
  std::filesystem::path gameFolder_, home_, engineRecord_, accountsFile_, caBundle_, tempFolder_;
  PublishedTree tree_;
  std::unique_ptr<test::NginxServer> nginx_;
  std::unique_ptr<DevServer> backend_;
  // The launcher's session bus; by default none, so there is no credential store.
  std::string sessionBus_ = LauncherSetup().sessionBus;
};

}  // namespace fzw::e2e
