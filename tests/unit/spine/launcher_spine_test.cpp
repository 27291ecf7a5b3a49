/*
 * Drives the launcher's state machine from start to Off on the test's own thread, with the slow
 * states replaced by ones that note their name and request the next state. Credentials go in
 * through one queue, messages for the window come out through another. Since start returns only
 * when the machine is off, input is queued before it. The tests then compare the states entered,
 * the messages and the printed diagnostics.
 */
#include <gtest/gtest.h>

#include <sstream>

#include "core/settings.h"
#include "launcher/fzw_launcher.h"
#include "support/temp_dir.h"

namespace fzw {
namespace {

LauncherMessage status(const std::string& text) {
  return LauncherMessage::with(LAUNCHER_STATUS, {text});
}

// Counted by the tests to see how often the player was asked to log in.
const LauncherMessage kPrompt = status("Please enter your username and password.");

// The real machine with the slow states (network, game) standing in: each requests what the
// real one requests on its happy path, and LaunchGame plays `cycles` rounds before it stops.
class SpineLauncher : public FZWLauncher {
 public:
  SpineLauncher(GuiToLauncherQueue& in, LauncherToGuiQueue& out) : FZWLauncher(in, out) {
    // Done in the body because printed, a member of this class, does not exist yet while the base
    // constructor runs.
    setDiagnosticStream(printed);
  }

  std::ostringstream printed;
  std::vector<std::string> entered;
  int cycles = 1;
  int played = 0;
  // Largest distance in bytes between the stack frames of LaunchGame's entries; it grows if each
  // state is entered from inside the one before.
  std::ptrdiff_t stackSpread = 0;
  std::string launchGameRequests = "GetCredentials";

  using FSM::transitions;

 protected:
  void enterCheckForUpdates() override {
    entered.push_back("CheckForUpdates");
    request("GetCredentials");
  }
  void enterPatch() override {
    entered.push_back("Patch");
    // Relies on credentials being held, which GetCredentials sees to before Patch is entered.
    request("SubmitCredentials",
            {credentials->username, credentials->password, credentials->rememberMe});
  }
  void enterSubmitCredentials(const std::string& user, const std::string&, bool) override {
    entered.push_back("SubmitCredentials:" + user);
    request("LoginResponse");
  }
  void enterLoginResponse() override {
    entered.push_back("LoginResponse");
    request("LaunchGame");
  }
  void enterLaunchGame() override {
    // The address of a local variable stands for the current stack depth. The first entry sets the
    // reference, and later ones are measured against it.
    char marker;
    const char* here = &marker;
    if (!firstFrame_) firstFrame_ = here;
    stackSpread = std::max(stackSpread, std::abs(here - firstFrame_));
    entered.push_back("LaunchGame");
    // Held credentials would be used again, so they are dropped to make the next round take a new
    // entry from the queue.
    credentials.reset();
    // With cycles at 1 the first entry already requests Off; with 2 the first entry makes the
    // configured request and the second stops.
    if (++played < cycles) {
      request(launchGameRequests);
    } else {
      request("Off");
    }
  }

 private:
  const char* firstFrame_ = nullptr;
};

std::vector<LauncherMessage> drained(LauncherToGuiQueue& q) {
  auto items = q.drain();
  return {items.begin(), items.end()};
}

class LauncherSpine : public ::testing::Test {
 protected:
  // The settings are in place before any test body builds its launcher.
  void SetUp() override { installSettings(computeSettings(SettingsInputs::fromProcess())); }
  GuiToLauncherQueue in;
  LauncherToGuiQueue out;
};

TEST_F(LauncherSpine, OneCycleFromStartToOff) {
  SpineLauncher launcher(in, out);
  in.put(Credentials{"ann", "secret", true});
  launcher.start();
  EXPECT_EQ(launcher.entered,
            (std::vector<std::string>{"CheckForUpdates", "Patch", "SubmitCredentials:ann",
                                      "LoginResponse", "LaunchGame"}));
  // The replaced states post nothing, so these messages all come from the states the base class
  // still runs.
  EXPECT_EQ(drained(out),
            (std::vector<LauncherMessage>{
                status(""), kPrompt, LauncherMessage::with(LAUNCHER_PROGRESS, {std::int64_t{-1}}),
                LauncherMessage::bare(LAUNCHER_EXIT)}));
  EXPECT_EQ(launcher.state(), "Off");
  EXPECT_EQ(launcher.printed.str(), "");
}

TEST_F(LauncherSpine, TenThousandLoginAndPlayCyclesKeepTheStackFlat) {
  SpineLauncher launcher(in, out);
  launcher.cycles = 10000;
  // One entry for each cycle: a missing one would leave the machine waiting on this thread with
  // nobody to supply it.
  for (int i = 0; i < launcher.cycles; ++i) in.put(Credentials{"p" + std::to_string(i), "", false});
  launcher.start();
  EXPECT_EQ(launcher.played, 10000);
  // Spread over 10000 rounds, 256 bytes is far less than one frame per round, so nested entries
  // would break the limit at once.
  EXPECT_LT(launcher.stackSpread, 256);
  EXPECT_TRUE(in.empty());
  // Each round ends with SubmitCredentials, LoginResponse and LaunchGame, so the third entry from
  // the end names the last player, p9999.
  EXPECT_EQ(launcher.entered[launcher.entered.size() - 3], "SubmitCredentials:p9999");
}

TEST_F(LauncherSpine, DontClearMessageSkipsOnePromptOnly) {
  SpineLauncher launcher(in, out);
  launcher.cycles = 2;
  launcher.dontClearMessage = true;
  in.put(Credentials{"a", "", false});
  in.put(Credentials{"b", "", false});
  launcher.start();
  auto messages = drained(out);
  // Two rounds ask for credentials twice, but the flag holds back the first prompt and is cleared
  // by it, so only the second is posted.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), kPrompt), 1);
  EXPECT_FALSE(launcher.dontClearMessage);
}

TEST_F(LauncherSpine, HeldCredentialsAreReusedWithoutTakingInput) {
  SpineLauncher launcher(in, out);
  launcher.credentials = Credentials{"held", "cookie", true};
  in.put(Credentials{"queued", "", false});
  launcher.start();
  // Index 2 follows CheckForUpdates and Patch. The queued entry would appear here if the held one
  // had been passed over.
  EXPECT_EQ(launcher.entered[2], "SubmitCredentials:held");
  EXPECT_EQ(in.size(), 1u);  // still waiting for the next prompt
}

TEST_F(LauncherSpine, ForbiddenTransitionPrintsAndGoesOff) {
  SpineLauncher launcher(in, out);
  // With a single cycle LaunchGame would request Off and never try the forbidden state.
  launcher.cycles = 2;
  launcher.launchGameRequests = "Patch";  // LaunchGame lists GetCredentials and Off only
  in.put(Credentials{"ann", "", false});
  launcher.start();
  EXPECT_EQ(launcher.printed.str(), "Error: Cannot transition from LaunchGame to Patch.\n");
  EXPECT_EQ(launcher.state(), "Off");
  // This one entry is from the regular round. The refused request must not enter Patch again,
  // where the credentials have already been dropped.
  EXPECT_EQ(std::count(launcher.entered.begin(), launcher.entered.end(), "Patch"), 1);
  auto messages = drained(out);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(), LauncherMessage::bare(LAUNCHER_EXIT));
  // Going off after a refusal posts the exit message once, as an ordinary end does.
  EXPECT_EQ(std::count(messages.begin(), messages.end(), LauncherMessage::bare(LAUNCHER_EXIT)), 1);
}

TEST_F(LauncherSpine, TransitionTableListsEveryState) {
  SpineLauncher launcher(in, out);
  // The whole table is compared, so a state or target added to the launcher has to be added here
  // too.
  const FSM::TransitionTable expected = {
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
      // A failed update waits for the player again.
      {"Patch", {"SubmitCredentials", "GetCredentials", "Off"}},
      {"LaunchGame", {"GetCredentials", "Off"}},
  };
  // The table is optional; the assertion stops the test before an empty one is dereferenced.
  ASSERT_TRUE(launcher.transitions().has_value());
  EXPECT_EQ(*launcher.transitions(), expected);
}

TEST_F(LauncherSpine, FieldsStartEmpty) {
  SpineLauncher launcher(in, out);
  EXPECT_EQ(launcher.state(), "Off");
  EXPECT_EQ(launcher.version, "1.5.7");
  // The fields are joined into one condition, so a failure tells that one of them is set but not
  // which.
  EXPECT_FALSE(launcher.connection || launcher.patcher || launcher.credentials);
  EXPECT_FALSE(launcher.gameserver || launcher.cookie || launcher.authToken ||
               launcher.authBanner || launcher.appToken || launcher.queueToken);
  EXPECT_FALSE(launcher.dontClearMessage);
}

}  // namespace
}  // namespace fzw
