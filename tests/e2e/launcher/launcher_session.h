#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "child_process.h"
#include "window_driver.h"

namespace fzw::e2e {

// Everything a launcher process is pointed at.
struct LauncherSetup {
  std::string display;
  std::string backendHostPort;       // the local backend plays every server
  std::filesystem::path caBundle;    // SSL_CERT_FILE
  std::filesystem::path gameFolder;  // PATCHER_BASE
  std::filesystem::path home;        // HOME and the XDG folders below it
  std::filesystem::path engineRecord;
  std::filesystem::path tempFolder;  // TMPDIR, where downloads are staged
  // The session bus; the default names no bus, so there is no credential store and the cookies
  // live in the .users file.
  std::string sessionBus = "unix:path=/nonexistent/fzw-e2e-bus";
  // Set in the launcher's environment after everything above.
  std::vector<std::pair<std::string, std::string>> extraEnvironment;
};

// How the player leaves the demo engine; the engine's own buttons, reached with the keyboard.
enum class EngineExit { Done, ForgetLogin, Crash };

// The real fizzwick-launcher executable on the test's X display, driven through its window at
// the window's fixed positions.
class LauncherSession {
 public:
  // Window positions of the controls (the layout is fixed).
  static constexpr int kAccountBoxX = 515 + 100, kAccountBoxY = 323 + 14;
  static constexpr int kPasswordBoxX = 515 + 100, kPasswordBoxY = 364 + 14;
  static constexpr int kRememberMeX = 560, kRememberMeY = 410;
  static constexpr int kGoButtonX = 794, kGoButtonY = 392;
  static constexpr int kCloseButtonX = 757, kCloseButtonY = 66;

  LauncherSession(const WindowDriver& driver, const LauncherSetup& setup);
  ~LauncherSession();
  LauncherSession(const LauncherSession&) = delete;
  LauncherSession& operator=(const LauncherSession&) = delete;

  const std::string& window() const { return window_; }
  ChildProcess& process() { return *process_; }
  std::string standardOutput() const;
  std::string standardError() const;

  // Types into the account and password boxes (replacing what they hold).
  void enterAccount(const std::string& account);
  void enterPassword(const std::string& password);
  void clickRememberMe();
  void clickGo();
  void pressEnter();  // in the box that has the focus
  void clickClose();

  // Waits for the demo engine's window and leaves the game the way asked.
  void leaveGame(EngineExit how, std::chrono::milliseconds timeout = std::chrono::seconds(60));
  // Waits for a dialog of the launcher titled `title` and answers it with `keys` (typed text
  // first, when given).
  bool answerDialog(const std::string& title, const std::string& text, const std::string& keys,
                    std::chrono::milliseconds timeout = std::chrono::seconds(60));

  // The launcher window hides while the game runs and shows again afterwards.
  bool waitForHidden(std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  bool waitForShown(std::chrono::milliseconds timeout = std::chrono::seconds(60)) const;
  std::optional<int> waitForExit(std::chrono::milliseconds timeout = std::chrono::seconds(30));

 private:
  void replaceText(int x, int y, const std::string& text);

  const WindowDriver& driver_;
  std::filesystem::path outputFile_;
  std::filesystem::path errorFile_;
  std::unique_ptr<ChildProcess> process_;
  std::string window_;
};

// The launcher executable alone, for a start that is expected to show no window of its own.
std::unique_ptr<ChildProcess> startLauncherProcess(const LauncherSetup& setup,
                                                   const std::filesystem::path& outputFile);

// One line of the demo engine's record: what the launcher handed it.
struct EngineRecord {
  long long pid = 0;
  std::string playCookieSha256;
  std::optional<std::string> gameServer;
  std::optional<std::string> persistCookie;
  std::string workingDirectory;
  std::vector<std::string> toolkitVariables;  // QT_* names the engine inherited
};
std::vector<EngineRecord> readEngineRecords(const std::filesystem::path& file);
std::string sha256Hex(const std::string& bytes);

}  // namespace fzw::e2e
