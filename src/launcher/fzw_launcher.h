#pragma once

#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include "core/launcher_queues.h"
#include "core/shutdown_blocker.h"
#include "fsm/fsm.h"
#include "launcher/login_reply_fields.h"
#include "net/login_connection.h"

namespace fzw {

class Patcher;

// The launcher's state machine: from the version check through waiting for the player,
// patching, login and the game, back to waiting for the player. Runs on the launcher thread.
// The states' actions are virtual so that a test can stand in for the slow ones.
class FZWLauncher : public FSM {
 public:
  FZWLauncher(GuiToLauncherQueue& input, LauncherToGuiQueue& output);
  ~FZWLauncher() override;

  // Runs the machine; returns when an entry action makes no request.
  void start();
  void sendOutput(LauncherMessage message);

  // The headers of the password and cookie login forms, in the order they are sent.
  static HttpHeaders HEADERS();

  // Fields shared by the states.
  GuiToLauncherQueue& input;
  LauncherToGuiQueue& output;
  std::string version;
  std::unique_ptr<LoginConnection> connection;
  std::optional<std::string> gameserver;
  std::optional<std::string> cookie;
  std::optional<std::string> authToken;
  std::optional<std::string> authBanner;
  std::optional<std::string> appToken;
  std::optional<std::string> queueToken;
  std::unique_ptr<Patcher> patcher;
  std::optional<Credentials> credentials;
  bool dontClearMessage = false;

 protected:
  void enterOff() override;
  virtual void enterCheckForUpdates();
  virtual void enterGetCredentials();
  virtual void enterPatch();
  virtual void exitPatch();
  virtual void enterSubmitCredentials(const std::string& username, const std::string& password,
                                      bool rememberMe);
  virtual void enterRememberMeLogin();
  virtual void enterLoginResponse();
  virtual void enterGetTFACode();
  virtual void enterSubmitTFACode();
  virtual void enterDelayed(std::int64_t timeDelay);
  virtual void enterCheckQueue();
  virtual void enterLaunchGame();

  // Shows why the update failed, unlocks the login controls and waits for the player again.
  void waitForPlayerAfterFailedUpdate(const std::string& status);

  // Why the engine could not be started from the game folder (it cannot be entered), or
  // nothing; asked before a login is spent on a game that cannot start.
  std::optional<std::string> gameFolderProblem() const;

  // Reads the reply on `connection`; on failure it has posted the error and made its request.
  std::optional<LoginReplyFields> parseWebServerResponse();

  // Every wait of the states (the login queue, the game's poll) goes through here.
  virtual void pause(std::chrono::milliseconds duration);

 private:
  void defineStates();

  // Held from the start of an update until the game it leads to has ended (or the player is
  // asked again), so that a self-update never closes the launcher between the update, the
  // login and the engine's start, nor while the engine's exit code is still to be acted on.
  std::optional<ShutdownBlocker> gameOnItsWay_;
};

}  // namespace fzw
