#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <sstream>
#include <string>
#include <vector>

#include "accounts/saved_logins_store.h"
#include "core/texts.h"
#include "platform/process.h"
#include "support/temp_dir.h"
#include "test_launcher.h"

namespace fzw::test {
namespace {

using namespace std::chrono_literals;
namespace fs = std::filesystem;
using EngineRun = std::map<std::string, std::string>;

// A stand-in engine: records what it was handed (working directory, the three variables, its
// streams, session and descriptors) in engine-runs.txt and ends as exit-code says: a number,
// or -N to be killed by signal N.
std::string engineScript(const fs::path& folder) {
  const std::string runs = (folder / "engine-runs.txt").string();
  const std::string code = (folder / "exit-code").string();
  return "#!/bin/sh\n"
         "set -- $(cat /proc/$$/stat)\n"
         "in=$(readlink /proc/$$/fd/0) out=$(readlink /proc/$$/fd/1) err=$(readlink "
         "/proc/$$/fd/2)\n"
         "{\n"
         "  echo \"pid=$$\"\n"
         "  echo \"sid=$6\"\n"
         "  echo \"cwd=$(pwd -P)\"\n"
         "  echo \"FZW_PLAYCOOKIE=${FZW_PLAYCOOKIE-(unset)}\"\n"
         "  echo \"FZW_GAMESERVER=${FZW_GAMESERVER-(unset)}\"\n"
         "  echo \"FZW_PERSISTCOOKIE=${FZW_PERSISTCOOKIE-(unset)}\"\n"
         "  echo \"FZW_TEST_INHERITED=${FZW_TEST_INHERITED-(unset)}\"\n"
         "  echo \"stdin=$in\"\n"
         "  echo \"stdout=$out\"\n"
         "  echo \"stderr=$err\"\n"
         "  echo \"fds= $(ls /proc/$$/fd | tr '\\n' ' ')\"\n"
         "  echo ---\n"
         "} >> '" +
         runs +
         "'\n"
         "echo 'engine output'\n"
         "echo 'engine error output' >&2\n"
         "code=$(cat '" +
         code +
         "')\n"
         "case \"$code\" in\n"
         "  -*) kill -\"${code#-}\" $$; sleep 5 ;;\n"
         "esac\n"
         "exit \"$code\"\n";
}

std::vector<EngineRun> readRuns(const fs::path& file) {
  std::vector<EngineRun> runs;
  if (!fs::exists(file)) return runs;
  std::istringstream lines(readFile(file));
  EngineRun current;
  for (std::string line; std::getline(lines, line);) {
    if (line == "---") {
      runs.push_back(current);
      current.clear();
      continue;
    }
    const auto equals = line.find('=');
    if (equals != std::string::npos) current[line.substr(0, equals)] = line.substr(equals + 1);
  }
  return runs;
}

const auto kHide = LauncherMessage::bare(LAUNCHER_HIDE);
const auto kShow = LauncherMessage::bare(LAUNCHER_SHOW);
const auto kEnable = LauncherMessage::bare(LAUNCHER_ENABLE_CONTROLS);
const auto kClear = LauncherMessage::bare(LAUNCHER_CLEAR_PASSWORD);
const Credentials kSentinel{"next-player", "next-password", false};

// A game folder with the stand-in engine, and a launcher that enters LaunchGame after a login
// as LoginResponse would leave it. GetCredentials is the real one; Patch ends the run.
class GameLaunch : public ::testing::Test {
 protected:
  GameLaunch() {
    writeEngine(0755);
    get_saved_logins();
  }

  void writeEngine(mode_t mode) {
    const auto engine = env_.game().write("FZWEngine", engineScript(env_.game().path()));
    ASSERT_EQ(::chmod(engine.c_str(), mode), 0);
  }

  void setExitCode(long long code) { env_.game().write("exit-code", std::to_string(code)); }

  // One launch on a fresh launcher; the window's replies wait in `input` beforehand.
  std::vector<LauncherMessage> launch(const Credentials& account, long long exitCode,
                                      std::vector<WindowReply> replies = {kSentinel}) {
    setExitCode(exitCode);
    launcher_ = std::make_unique<TestLauncher>(input_, output_);
    launcher_->realLaunchGame = true;
    launcher_->realPauses = true;
    launcher_->stopAtPatch = true;
    launcher_->realGetCredentialsEntries = 100;
    launcher_->credentials = account;
    launcher_->cookie = "play cookie+1";
    launcher_->gameserver = "gs.example:7198";
    for (auto& r : replies) input_.put(std::move(r));
    launcher_->request("LaunchGame");
    return takeMessages(output_);
  }

  std::vector<EngineRun> runs() const { return readRuns(env_.game() / "engine-runs.txt"); }

  // Played to the end: "Have Fun!", a quarter second, hidden; then polled every 1.5 s, and a
  // last 1.5 s before GetCredentials.
  void expectWaitsOfAFinishedGame() const {
    const auto& pauses = launcher_->pauses;
    ASSERT_GE(pauses.size(), 2u);
    EXPECT_EQ(pauses.front(), 250ms);
    for (std::size_t i = 1; i < pauses.size(); ++i) EXPECT_EQ(pauses[i], 1500ms);
  }

  LauncherEnvironment env_;
  GuiToLauncherQueue input_;
  LauncherToGuiQueue output_;
  std::unique_ptr<TestLauncher> launcher_;
};

TEST_F(GameLaunch, HandsTheEngineItsEnvironmentFolderAndStreams) {
  const int inherited = ::open("/dev/null", O_RDONLY);  // inheritable: no O_CLOEXEC
  ASSERT_GE(inherited, 0);
  launch({"ann", "pw", false}, 0);
  ::close(inherited);

  const auto all = runs();
  ASSERT_EQ(all.size(), 1u);
  const EngineRun& run = all[0];
  EXPECT_EQ(run.at("cwd"), fs::canonical(env_.game().path()).string());
  EXPECT_EQ(fs::current_path(), fs::canonical(env_.game().path()));  // the change stays
  EXPECT_EQ(run.at("FZW_PLAYCOOKIE"), "play cookie+1");
  EXPECT_EQ(run.at("FZW_GAMESERVER"), "gs.example:7198");
  EXPECT_EQ(run.at("FZW_PERSISTCOOKIE"), "(unset)");
  // EngineRun by a test, the launcher has no terminal: every stream is the null device and the
  // engine stays in the launcher's session.
  EXPECT_EQ(run.at("stdin"), "/dev/null");
  EXPECT_EQ(run.at("stdout"), "/dev/null");
  EXPECT_EQ(run.at("stderr"), "/dev/null");
  EXPECT_EQ(run.at("sid"), std::to_string(::getsid(0)));
  EXPECT_NE(run.at("fds").find(" " + std::to_string(inherited) + " "), std::string::npos)
      << run.at("fds");
}

// The engine's variables travel with its start: the launcher's own environment is the same
// before and after, so a browser or any later child never inherits the play cookie.
TEST_F(GameLaunch, TheEngineAloneReceivesItsVariablesTheLauncherKeepsItsOwnEnvironment) {
  ScopedEnv inherited("FZW_TEST_INHERITED", "from the launcher");
  ScopedEnv staleMarker("FZW_PERSISTCOOKIE", "stale");
  ScopedEnv noCookie("FZW_PLAYCOOKIE", nullptr);
  ScopedEnv noServer("FZW_GAMESERVER", nullptr);
  launch({"carol", "pw", true}, 0);
  launch({"dave", "pw", false}, 0);
  remove_login("carol");  // the saved accounts outlive this test

  const auto all = runs();
  ASSERT_EQ(all.size(), 2u);
  for (const auto& run : all) {
    EXPECT_EQ(run.at("FZW_PLAYCOOKIE"), "play cookie+1");
    EXPECT_EQ(run.at("FZW_GAMESERVER"), "gs.example:7198");
    EXPECT_EQ(run.at("FZW_TEST_INHERITED"), "from the launcher");
  }
  EXPECT_EQ(all[0].at("FZW_PERSISTCOOKIE"), "1");
  EXPECT_EQ(all[1].at("FZW_PERSISTCOOKIE"), "(unset)");

  EXPECT_EQ(std::getenv("FZW_PLAYCOOKIE"), nullptr);
  EXPECT_EQ(std::getenv("FZW_GAMESERVER"), nullptr);
  ASSERT_NE(std::getenv("FZW_PERSISTCOOKIE"), nullptr);
  EXPECT_STREQ(std::getenv("FZW_PERSISTCOOKIE"), "stale");
}

TEST_F(GameLaunch, ExitZeroWithoutRememberMeClearsThePasswordAndWaitsForNewInput) {
  const auto messages = launch({"ann", "pw", false}, 0);
  EXPECT_EQ(messages,
            (std::vector<LauncherMessage>{status(texts::GUI_PlayGameFarewell), kHide, kShow,
                                          kEnable, kClear, status(texts::GUI_PlayAgain)}));
  expectWaitsOfAFinishedGame();
  // GetCredentials kept the farewell on show and waited for the next account.
  EXPECT_FALSE(launcher_->dontClearMessage);
  EXPECT_EQ(launcher_->patchRuns, std::vector<Credentials>{kSentinel});
  EXPECT_EQ(get_cookie_for_login("ann"), std::nullopt);
}

TEST_F(GameLaunch, ExitZeroWithRememberMeSavesTheAccountAndKeepsThePassword) {
  const auto messages = launch({"bo", "pw", true}, 0);
  EXPECT_EQ(messages, (std::vector<LauncherMessage>{
                          LauncherMessage::with(LAUNCHER_SAVE_USER, {"bo", "play cookie+1"}),
                          status(texts::GUI_PlayGameFarewell), kHide, kShow, kEnable,
                          status(texts::GUI_PlayAgain)}));
  EXPECT_EQ(get_cookie_for_login("bo"), "play cookie+1");
  EXPECT_EQ(runs().at(0).at("FZW_PERSISTCOOKIE"), "1");
  EXPECT_EQ(launcher_->patchRuns, std::vector<Credentials>{kSentinel});
}

TEST_F(GameLaunch, ExitNineteenForgetsTheSavedAccount) {
  ASSERT_TRUE(save_login("cara", "old-cookie"));
  const auto messages = launch({"cara", "old-cookie", false}, 19);
  EXPECT_EQ(messages,
            (std::vector<LauncherMessage>{status(texts::GUI_PlayGameFarewell), kHide, kShow,
                                          kEnable, status(texts::loginAgain("cara")), kClear}));
  expectWaitsOfAFinishedGame();
  EXPECT_EQ(get_cookie_for_login("cara"), std::nullopt);
  EXPECT_EQ(launcher_->patchRuns, std::vector<Credentials>{kSentinel});
}

TEST_F(GameLaunch, OtherExitCodesAskWhetherToLogInAgain) {
  struct Case {
    long long code;
    bool retry;
  };
  for (const Case c : {Case{1, true}, Case{1, false}, Case{-11, true}, Case{-11, false}}) {
    SCOPED_TRACE(std::to_string(c.code) + (c.retry ? " yes" : " no"));
    const Credentials account{"dee", "pw", false};
    const std::vector<WindowReply> answer = {WindowReply(c.retry), kSentinel};
    const auto messages = launch(account, c.code, answer);
    std::vector<LauncherMessage> expected = {
        status(texts::GUI_PlayGameFarewell), kHide, kShow,
        LauncherMessage::with(LAUNCHER_PLAY_RETRY, {std::int64_t{c.code}})};
    if (c.retry) {
      // The same account goes straight into a new patch run and login, without input.
      expected.push_back(status("Please enter your username and password."));
      EXPECT_EQ(launcher_->patchRuns, std::vector<Credentials>{account});
      EXPECT_EQ(input_.size(), 1u);  // the next account was not taken
    } else {
      expected.push_back(LauncherMessage::bare(LAUNCHER_EXIT));
      EXPECT_EQ(launcher_->state(), "Off");
      EXPECT_TRUE(launcher_->patchRuns.empty());
    }
    EXPECT_EQ(messages, expected);
    input_.drain();
  }
}

// The crash question takes only a retry answer: an account or a code left in the queue by an
// earlier press is stale and dropped, not read as a No.
TEST_F(GameLaunch, TheCrashQuestionDropsStaleRepliesOfOtherKinds) {
  const Credentials account{"dee", "pw", false};
  const std::vector<WindowReply> replies = {Credentials{"stale", "press", false},
                                            TwoStepCode("stale code"), WindowReply(true),
                                            kSentinel};
  const auto messages = launch(account, 1, replies);
  EXPECT_EQ(messages.back(), status("Please enter your username and password."));
  EXPECT_EQ(launcher_->patchRuns, std::vector<Credentials>{account});
  EXPECT_EQ(input_.size(), 1u);  // the next account was not taken
  input_.drain();
}

// A self-update is held off while the game runs and until its exit code has been acted on,
// and no longer: the player's next wait (a new login, the crash question) may be ended by it.
TEST_F(GameLaunch, ASelfUpdateWaitsForTheGameToEndAndNoLonger) {
  for (const long long code : {0LL, 19LL, 1LL}) {
    SCOPED_TRACE(code);
    const bool crashed = code == 1;
    launch({"eve", "pw", false}, code,
           crashed ? std::vector<WindowReply>{WindowReply(true), kSentinel}
                   : std::vector<WindowReply>{kSentinel});
    const std::vector<bool>& held = launcher_->shutdownHeldAtPauses;
    ASSERT_GE(held.size(), crashed ? 1u : 2u);
    // Before hiding and at every poll of the engine; after 0 and 19, not in the last pause
    // before the next login.
    const std::size_t playing = crashed ? held.size() : held.size() - 1;
    EXPECT_EQ(std::vector<bool>(held.begin(), held.begin() + playing),
              std::vector<bool>(playing, true));
    if (!crashed) {
      EXPECT_FALSE(held.back());
    }
    // The next update (after the player's wait) starts with nothing held.
    EXPECT_EQ(launcher_->shutdownHeldAtPatchRuns, std::vector<bool>{false});
    EXPECT_TRUE(ShutdownBlocker::active().empty());
    input_.drain();
  }
}

TEST_F(GameLaunch, PersistCookieFollowsRememberMeOfEachLogin) {
  launch({"ann", "pw", true}, 0);
  launch({"ann", "pw", false}, 0);
  launch({"ann", "pw", true}, 0);
  const auto all = runs();
  ASSERT_EQ(all.size(), 3u);
  EXPECT_EQ(all[0].at("FZW_PERSISTCOOKIE"), "1");
  EXPECT_EQ(all[1].at("FZW_PERSISTCOOKIE"), "(unset)");
  EXPECT_EQ(all[2].at("FZW_PERSISTCOOKIE"), "1");
}

TEST_F(GameLaunch, AddsOnlyTheOwnerExecuteBit) {
  struct Case {
    mode_t before;
    mode_t after;
  };
  for (const Case c : {Case{0644, 0744}, Case{0600, 0700}, Case{0750, 0750}, Case{0705, 0705}}) {
    SCOPED_TRACE(std::to_string(c.before));
    writeEngine(c.before);
    launch({"ann", "pw", false}, 0);
    struct stat info {};
    ASSERT_EQ(::stat((env_.game() / "FZWEngine").c_str(), &info), 0);
    EXPECT_EQ(info.st_mode & 07777, c.after);
  }
  EXPECT_EQ(runs().size(), 4u);
}

TEST_F(GameLaunch, RelativeGameFolderKeepsNamingTheSameFolder) {
  const fs::path relative = fs::relative(env_.game().path(), platform::initialWorkingDirectory());
  ASSERT_TRUE(relative.is_relative());
  ScopedEnv base("PATCHER_BASE", relative.c_str());
  installSettings(computeSettings(SettingsInputs::fromProcess()));
  fs::current_path(platform::initialWorkingDirectory());
  launch({"ann", "pw", false}, 0);
  // The working directory is now the game folder; the second start must still find it.
  launch({"ann", "pw", false}, 0);
  const auto all = runs();
  ASSERT_EQ(all.size(), 2u);
  EXPECT_EQ(all[0].at("cwd"), fs::canonical(env_.game().path()).string());
  EXPECT_EQ(all[1].at("cwd"), fs::canonical(env_.game().path()).string());
}

TEST_F(GameLaunch, MissingEngineEscapesAfterTheAccountIsSaved) {
  fs::remove(env_.game() / "FZWEngine");
  EXPECT_THROW(launch({"eve", "pw", true}, 0), fs::filesystem_error);
  EXPECT_EQ(launcher_->state(), "LaunchGame");
  EXPECT_EQ(get_cookie_for_login("eve"), "play cookie+1");
}

// A game folder that cannot be entered (on Windows, one too deep for a working directory) ends
// the launch as any failure to start the engine does, with the folder and the reason named, and
// the working directory as it was.
TEST_F(GameLaunch, AGameFolderThatCannotBeEnteredEscapesWithItsReason) {
  const fs::path missing = env_.game() / "missing";
  ScopedEnv base("PATCHER_BASE", missing.c_str());
  installSettings(computeSettings(SettingsInputs::fromProcess()));
  fs::current_path(platform::initialWorkingDirectory());  // earlier cases left a removed folder
  const fs::path before = fs::current_path();
  try {
    launch({"eve", "pw", true}, 0);
    ADD_FAILURE() << "the launch went on";
  } catch (const std::runtime_error& failure) {
    const std::string text = failure.what();
    EXPECT_NE(text.find("The game cannot be started: cannot enter " + missing.string()),
              std::string::npos)
        << text;
  }
  EXPECT_TRUE(runs().empty()) << "no engine is started";
  EXPECT_EQ(fs::current_path(), before);
  EXPECT_EQ(get_cookie_for_login("eve"), "play cookie+1");
}

// With a terminal on standard output and standard error, the engine writes to that terminal and
// leads a session of its own.
TEST_F(GameLaunch, FromATerminalTheEngineSharesItAndLeadsItsOwnSession) {
  const int master = ::posix_openpt(O_RDWR | O_NOCTTY);
  ASSERT_GE(master, 0);
  ASSERT_EQ(::grantpt(master), 0);
  ASSERT_EQ(::unlockpt(master), 0);
  const std::string slaveName = ::ptsname(master);
  const int slave = ::open(slaveName.c_str(), O_RDWR | O_NOCTTY);
  ASSERT_GE(slave, 0);
  std::fflush(stdout);
  std::fflush(stderr);
  const int savedOut = ::dup(STDOUT_FILENO);
  const int savedErr = ::dup(STDERR_FILENO);
  ::dup2(slave, STDOUT_FILENO);
  ::dup2(slave, STDERR_FILENO);
  launch({"ann", "pw", false}, 0);
  ::dup2(savedOut, STDOUT_FILENO);
  ::dup2(savedErr, STDERR_FILENO);
  ::close(savedOut);
  ::close(savedErr);

  char seen[4096] = {0};
  ::fcntl(master, F_SETFL, O_NONBLOCK);
  const ssize_t got = ::read(master, seen, sizeof seen - 1);
  ::close(slave);
  ::close(master);

  const auto all = runs();
  ASSERT_EQ(all.size(), 1u);
  EXPECT_EQ(all[0].at("stdout"), slaveName);
  EXPECT_EQ(all[0].at("stderr"), slaveName);
  EXPECT_EQ(all[0].at("stdin"), "/dev/null");
  EXPECT_EQ(all[0].at("sid"), all[0].at("pid"));
  ASSERT_GT(got, 0);
  EXPECT_NE(std::string(seen).find("engine output"), std::string::npos);
  EXPECT_NE(std::string(seen).find("engine error output"), std::string::npos);
}

}  // namespace
}  // namespace fzw::test
