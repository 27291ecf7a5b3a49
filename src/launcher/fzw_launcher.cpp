/*
 * Wires the login state machine together and holds its simplest states. The constructor fills the
 * table of transitions, binds the state names to their entry actions and sets the halt condition;
 * start() then sets the machine going at CheckForUpdates. Entry actions leave results such as
 * credentials and tokens in the shared fields and request the state that follows. Messages reach
 * the window through output, and the player's answers come back through input.
 */
#include "launcher/fzw_launcher.h"

#include <stdexcept>

#include "core/process_closing.h"
#include "core/settings.h"
#include "core/texts.h"
#include "launcher/reply_of_kind.h"
#include "net/login_connection.h"
#include "patcher/patcher.h"

namespace fzw {

namespace {

// The index is tested first, so a missing argument throws instead of being read past the end. The
// result refers into args and is good only while args lives.
const std::string& textArg(const FSM::Args& args, std::size_t i, const char* state) {
  if (i >= args.size() || !std::holds_alternative<std::string>(args[i])) {
    throw std::invalid_argument(std::string("enter") + state + ": argument " + std::to_string(i) +
                                " must be text");
  }
  return std::get<std::string>(args[i]);
}

bool flagArg(const FSM::Args& args, std::size_t i, const char* state) {
  if (i >= args.size() || !std::holds_alternative<bool>(args[i])) {
    throw std::invalid_argument(std::string("enter") + state + ": argument " + std::to_string(i) +
                                " must be a boolean");
  }
  return std::get<bool>(args[i]);
}

// An integer held as text or as a boolean is refused, not converted.
std::int64_t integerArg(const FSM::Args& args, std::size_t i, const char* state) {
  if (i >= args.size() || !std::holds_alternative<std::int64_t>(args[i])) {
    throw std::invalid_argument(std::string("enter") + state + ": argument " + std::to_string(i) +
                                " must be an integer");
  }
  return std::get<std::int64_t>(args[i]);
}

}  // namespace

FZWLauncher::FZWLauncher(GuiToLauncherQueue& in, LauncherToGuiQueue& out)
    : input(in), output(out), version(settings().Version) {
  // Every state may go to Off. A queued login circles through LoginResponse, Delayed and
  // CheckQueue until the server answers with something other than a delay.
  setTransitions({
      {"Off", {"Off", "CheckForUpdates", "LaunchGame"}},
      {"CheckForUpdates", {"GetCredentials", "Off"}},
      {"GetCredentials", {"Patch", "Off"}},
      {"SubmitCredentials", {"LoginResponse", "RememberMeLogin", "Off"}},
      {"LoginResponse", {"GetCredentials", "GetTFACode", "Delayed", "LaunchGame", "Off"}},
      {"RememberMeLogin", {"LaunchGame", "GetCredentials", "Off"}},
      {"GetTFACode", {"SubmitTFACode", "GetCredentials", "Off"}},
      {"SubmitTFACode", {"LoginResponse", "Off"}},
      {"Delayed", {"CheckQueue", "Off"}},
      {"CheckQueue", {"LoginResponse", "Off"}},
      {"Patch", {"SubmitCredentials", "GetCredentials", "Off"}},
      {"LaunchGame", {"GetCredentials", "Off"}},
  });
  defineStates();
  // After the window has closed the launcher starts nothing new: no version fetch, no patch
  // run, no login, no game.
  setHaltCondition([] { return ProcessClosing::started(); });
}

// Defined where patcher.h is included, because destroying the patcher member needs the complete
// type.
FZWLauncher::~FZWLauncher() = default;

void FZWLauncher::defineStates() {
  // A call through a member pointer is still virtual, so a derived class's override runs although
  // the states are bound during base construction.
  auto noArgs = [this](void (FZWLauncher::*action)()) {
    return [this, action](const Args&) { (this->*action)(); };
  };
  defineState("Off", [this](const Args&) { enterOff(); });
  defineState("CheckForUpdates", noArgs(&FZWLauncher::enterCheckForUpdates));
  defineState("GetCredentials", noArgs(&FZWLauncher::enterGetCredentials));
  defineState("Patch", noArgs(&FZWLauncher::enterPatch), [this] { exitPatch(); });
  defineState("SubmitCredentials", [this](const Args& a) {
    enterSubmitCredentials(textArg(a, 0, "SubmitCredentials"), textArg(a, 1, "SubmitCredentials"),
                           flagArg(a, 2, "SubmitCredentials"));
  });
  defineState("RememberMeLogin", noArgs(&FZWLauncher::enterRememberMeLogin));
  defineState("LoginResponse", noArgs(&FZWLauncher::enterLoginResponse));
  defineState("GetTFACode", noArgs(&FZWLauncher::enterGetTFACode));
  defineState("SubmitTFACode", noArgs(&FZWLauncher::enterSubmitTFACode));
  defineState("Delayed", [this](const Args& a) { enterDelayed(integerArg(a, 0, "Delayed")); });
  defineState("CheckQueue", noArgs(&FZWLauncher::enterCheckQueue));
  defineState("LaunchGame", noArgs(&FZWLauncher::enterLaunchGame));
}

void FZWLauncher::start() {
  sendOutput(LauncherMessage::with(LAUNCHER_STATUS, {std::string()}));
  request("CheckForUpdates");
}

void FZWLauncher::sendOutput(LauncherMessage message) {
  // The queue is unbounded: posting never waits, so the 0.5 s limit never comes into play.
  output.put(std::move(message));
}

// Credentials still present, as after a crash the player chose to retry, skip the wait and lead
// straight to Patch. enterLaunchGame sets dontClearMessage so that its closing text survives the
// next entry; the flag is used up here.
void FZWLauncher::enterGetCredentials() {
  if (dontClearMessage) {
    dontClearMessage = false;
  } else {
    sendOutput(LauncherMessage::with(LAUNCHER_STATUS, {std::string(texts::GUI_EnterCredentials)}));
  }
  if (!credentials) {
    gameOnItsWay_.reset();  // a refused login: the launcher only waits for the player now
    credentials = waitForReply<Credentials>(input, "GetCredentials");
  }
  request("Patch");
}

void FZWLauncher::enterOff() {
  // A reply that could not be parsed leads here with its connection still open.
  if (connection) {
    connection->close();
  }
  sendOutput(LauncherMessage::bare(LAUNCHER_EXIT));
}

}  // namespace fzw
