// The login and play cycle as a player goes through it: the real launcher on a virtual X
// server, the local backend as account server and second mirror, nginx as first mirror.
#include <gtest/gtest.h>
#include <algorithm>

#include <sys/stat.h>

#include <map>

#include "launcher_test_fixture.h"
#include "secret_service_session.h"
#include "users_file.h"

namespace fzw::e2e {
namespace {

namespace fs = std::filesystem;

class LoginCycleTest : public LauncherTest {};

std::vector<test::AccessLogEntry> getsOf(const std::vector<test::AccessLogEntry>& log) {
  std::vector<test::AccessLogEntry> gets;
  for (const auto& entry : log) {
    if (entry.method == "GET") gets.push_back(entry);
  }
  return gets;
}

TEST_F(LoginCycleTest, FreshGameFolderIsDownloadedAndTheEngineGetsTheLogin) {
  serve({&releaseOne(), &releaseTwo()});
  auto launcher = startLauncher();
  EXPECT_TRUE(waitForStatus(*launcher, shown::kPrompt));

  logIn(*launcher, accounts::kPlain, accounts::kPlainPassword, false, /*withEnter=*/true);
  playAndLeave(*launcher, EngineExit::Done);
  ASSERT_TRUE(launcher->waitForShown());
  EXPECT_TRUE(waitForStatus(*launcher, shown::kFarewell));
  EXPECT_TRUE(launcher->process().running());

  expectGameUpToDate();
  // Every file came whole from the first mirror: one GET of its compressed copy, no patches.
  const Manifest manifest = tree_.manifest();
  const auto gets = getsOf(nginx_->accessLog());
  for (const auto& [name, entry] : manifest) {
    int fetched = 0;
    for (const auto& get : gets) fetched += get.uri == "/content/" + entry.download;
    EXPECT_EQ(fetched, 1) << name;
  }
  EXPECT_EQ(gets.size(), manifest.size());

  const auto records = engineRecords();
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].gameServer, accounts::kPlainServer);
  EXPECT_EQ(records[0].playCookieSha256.size(), 64u);
  EXPECT_EQ(records[0].persistCookie, std::nullopt);
  EXPECT_EQ(fs::canonical(records[0].workingDirectory), fs::canonical(gameFolder_));
  // The launcher's own toolkit settings for its window stay with the launcher.
  for (const char* launcherOnly : {"QT_XCB_GL_INTEGRATION", "QT_SCALE_FACTOR"}) {
    EXPECT_EQ(std::count(records[0].toolkitVariables.begin(), records[0].toolkitVariables.end(),
                         launcherOnly),
              0)
        << launcherOnly;
  }
  EXPECT_EQ(backend_->logLinesWith("password login for \"wren\": success").size(), 1u);
}

std::map<std::string, timespec> modificationTimes(const fs::path& folder,
                                                  const Manifest& manifest) {
  std::map<std::string, timespec> times;
  for (const auto& [name, entry] : manifest) {
    struct stat status {};
    if (::stat((folder / name).c_str(), &status) == 0) times[name] = status.st_mtim;
  }
  return times;
}

bool sameTime(const timespec& a, const timespec& b) {
  return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

TEST_F(LoginCycleTest, SecondReleasePatchesChangedFilesAndLeavesTheRestAlone) {
  installRelease(releaseOne(), gameFolder_);
  serve({&releaseOne(), &releaseTwo()});
  const Manifest manifest = tree_.manifest();
  const auto timesBefore = modificationTimes(gameFolder_, manifest);

  auto launcher = startLauncher();
  logIn(*launcher, accounts::kPlain, accounts::kPlainPassword);
  playAndLeave(*launcher, EngineExit::Done);
  ASSERT_TRUE(launcher->waitForShown());
  EXPECT_TRUE(waitForStatus(*launcher, shown::kFarewell));
  expectGameUpToDate();

  const auto timesAfter = modificationTimes(gameFolder_, manifest);
  const auto gets = getsOf(nginx_->accessLog());
  int patched = 0, downloaded = 0, untouched = 0;
  for (const auto& [name, entry] : manifest) {
    std::vector<std::string> fetched;
    for (const auto& get : gets) {
      const bool ofThisFile =
          get.uri == "/content/" + entry.download ||
          std::any_of(entry.patchByFrom.begin(), entry.patchByFrom.end(),
                      [&](const auto& patch) { return get.uri == "/content/" + patch.second; });
      if (ofThisFile) fetched.push_back(get.uri);
    }
    auto old = releaseOne().find(name);
    if (old == releaseOne().end()) {
      ++downloaded;
      EXPECT_EQ(fetched, std::vector<std::string>{"/content/" + entry.download}) << name;
    } else if (sha1Hex(old->second.content) == entry.hash) {
      ++untouched;
      EXPECT_TRUE(fetched.empty()) << name << " was transferred: " << fetched.front();
      EXPECT_TRUE(sameTime(timesBefore.at(name), timesAfter.at(name))) << name << " was rewritten";
    } else {
      ++patched;
      const std::string patch = entry.patchByFrom.at(sha1Hex(old->second.content));
      EXPECT_EQ(fetched, std::vector<std::string>{"/content/" + patch}) << name;
    }
  }
  // The releases change, add and keep files; each kind must have been seen.
  EXPECT_EQ(patched, 5);
  EXPECT_EQ(downloaded, 1);
  EXPECT_EQ(untouched, 7);
}

// Where the cookie of a remembered account goes: into the .users file where the desktop has no
// credential store, into the Secret Service where it has one.
class RememberMeTest : public LauncherTest, public ::testing::WithParamInterface<bool> {
 protected:
  bool withSecretService() const { return GetParam(); }
};

TEST_P(RememberMeTest, RememberedAccountComesBackAfterARestartAndLogsInWithItsCookie) {
  std::unique_ptr<SecretServiceSession> secrets;
  if (withSecretService()) {
    secrets = std::make_unique<SecretServiceSession>(home_);
    sessionBus_ = secrets->address();
  }
  installRelease(releaseTwo(), gameFolder_);
  serve({&releaseOne(), &releaseTwo()});
  {
    auto launcher = startLauncher();
    logIn(*launcher, accounts::kPlain, accounts::kPlainPassword, /*rememberMe=*/true);
    playAndLeave(*launcher, EngineExit::Done);
    ASSERT_TRUE(launcher->waitForShown());
    EXPECT_TRUE(waitForStatus(*launcher, shown::kFarewell));
    launcher->clickClose();
    EXPECT_EQ(launcher->waitForExit(), 0);
  }
  ASSERT_TRUE(waitForEngineRecords(1));
  const EngineRecord first = engineRecords()[0];
  EXPECT_EQ(first.persistCookie, "1");
  EXPECT_EQ(backend_->logLinesWith("password login for \"wren\": success (persistent)").size(), 1u);

  // The account is in the .users file; its cookie, the play cookie the engine was handed, is
  // there too (ROT13-encoded) without a credential store, and only in the store with one.
  const UsersFile users = UsersFile::read(gameFolder_ / ".users");
  EXPECT_EQ(users.version, 3);
  ASSERT_EQ(users.accounts.size(), 1u);
  EXPECT_EQ(users.accounts[0].first, accounts::kPlain);
  std::optional<std::string> cookie = users.accounts[0].second;
  if (withSecretService()) {
    EXPECT_EQ(cookie, std::nullopt) << "the cookie must not be in the file";
    cookie = secrets->lookup(accounts::kPlain);
  }
  ASSERT_TRUE(cookie.has_value());
  EXPECT_EQ(sha256Hex(*cookie), first.playCookieSha256);

  // Restarted, the launcher shows the account with its cookie and Remember Me ticked: the go
  // button alone logs in with the cookie form, and the engine is told the login is remembered.
  auto launcher = startLauncher();
  launcher->clickGo();
  playAndLeave(*launcher, EngineExit::Done);
  ASSERT_TRUE(launcher->waitForShown());
  ASSERT_TRUE(waitForEngineRecords(2));
  const EngineRecord second = engineRecords()[1];
  EXPECT_EQ(second.playCookieSha256, sha256Hex(*cookie));
  EXPECT_EQ(second.persistCookie, "1");
  EXPECT_EQ(second.gameServer, accounts::kPlainServer);
  EXPECT_EQ(backend_->logLinesWith("cookie login for \"wren\": success").size(), 1u);
  EXPECT_EQ(backend_->logLinesWith("password login").size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(CookieStores, RememberMeTest, ::testing::Bool(), [](const auto& info) {
  return info.param ? "SecretService" : "UsersFile";
});

TEST_F(LoginCycleTest, TwoStepCodeAndLoginQueueBothLeadIntoTheGame) {
  installRelease(releaseTwo(), gameFolder_);
  serve({&releaseOne(), &releaseTwo()});
  auto launcher = startLauncher();

  // A wrong code first: the server asks again, and the dialog comes back for the right one.
  logIn(*launcher, accounts::kTwoStep, accounts::kTwoStepPassword);
  ASSERT_TRUE(launcher->answerDialog("Two-Step Login", "000000", "Return"));
  ASSERT_TRUE(backend_->waitForLog("two-step code asked for", 2, std::chrono::seconds(30)));
  ASSERT_TRUE(launcher->answerDialog("Two-Step Login", accounts::kTwoStepCode, "Return"));
  playAndLeave(*launcher, EngineExit::Done);
  ASSERT_TRUE(launcher->waitForShown());
  // The farewell is the window's last message after the game: only then are the controls unlocked
  // and the password box cleared, so typing earlier can be undone by the window itself.
  ASSERT_TRUE(waitForStatus(*launcher, shown::kFarewell, std::chrono::seconds(30)));
  EXPECT_EQ(backend_->logLinesWith("login for \"moth\": two-step code asked for").size(), 2u);
  EXPECT_EQ(backend_->logLinesWith("two-step login for \"moth\": success").size(), 1u);
  ASSERT_TRUE(waitForEngineRecords(1));
  EXPECT_EQ(engineRecords()[0].gameServer, "gloam-1.test:7198");

  // The queue: its status line, then the game once the server lets the player in.
  logIn(*launcher, accounts::kQueued, accounts::kQueuedPassword);
  // The first reply says how long the wait is; nothing else shows until the game starts.
  const std::string queueText = shown::queue(accounts::kQueueSeconds);
  bool queueShown = false;
  for (int look = 0; look < 50 && !queueShown && launcher->waitForShown(std::chrono::seconds(0));
       ++look) {
    queueShown = statusShown(*launcher, {queueText}) == queueText;
  }
  EXPECT_TRUE(queueShown);
  playAndLeave(*launcher, EngineExit::Done);
  ASSERT_TRUE(launcher->waitForShown());
  EXPECT_EQ(backend_
                ->logLinesWith("login for \"queued\": queued, " +
                               std::to_string(accounts::kQueueSeconds) + " s")
                .size(),
            1u);
  EXPECT_EQ(backend_->logLinesWith("queue check for \"queued\": success").size(), 1u);
  EXPECT_TRUE(waitForEngineRecords(2));
}

TEST_F(LoginCycleTest, ExitNineteenForgetsTheAccountAndACrashRetriesWithoutAsking) {
  installRelease(releaseTwo(), gameFolder_);
  serve({&releaseOne(), &releaseTwo()});
  auto launcher = startLauncher();

  logIn(*launcher, accounts::kPlain, accounts::kPlainPassword, /*rememberMe=*/true);
  playAndLeave(*launcher, EngineExit::ForgetLogin);
  ASSERT_TRUE(launcher->waitForShown());
  EXPECT_TRUE(
      waitForStatus(*launcher, shown::loginAgain(accounts::kPlain), std::chrono::seconds(30)));
  EXPECT_EQ(UsersFile::read(gameFolder_ / ".users").cookieOf(accounts::kPlain), nullptr);

  // A crash: the question comes up; while it waits the player loses a game file, and Yes patches
  // it back and logs in again with the same account, without the player typing anything.
  logIn(*launcher, accounts::kPlain, accounts::kPlainPassword);
  playAndLeave(*launcher, EngineExit::Crash);
  ASSERT_TRUE(world().driver.findWindow("Gadzooks!", std::chrono::seconds(30)));
  const std::size_t before = backend_->logMark();
  fs::remove(gameFolder_ / "data/music.pak");
  ASSERT_TRUE(launcher->answerDialog("Gadzooks!", "", "Return"));
  playAndLeave(*launcher, EngineExit::Done);
  ASSERT_TRUE(launcher->waitForShown());
  EXPECT_TRUE(waitForStatus(*launcher, shown::kFarewell));

  ASSERT_TRUE(waitForEngineRecords(3));
  const auto after = backend_->logLinesSince(before);
  auto count = [&after](const std::string& needle) {
    return std::count_if(after.begin(), after.end(), [&](const std::string& line) {
      return line.find(needle) != std::string::npos;
    });
  };
  EXPECT_EQ(count("GET /content/patchmanifest.txt"), 1);
  EXPECT_EQ(count("password login for \"wren\": success"), 1);
  expectGameUpToDate();
}

TEST_F(LoginCycleTest, FirstMirrorDownTheRunUsesTheSecondAndSaysSo) {
  installRelease(releaseOne(), gameFolder_);
  serve({&releaseOne(), &releaseTwo()}, {"nginx", "backend"});
  const std::string firstMirror = nginx_->url("/content/");
  nginx_->stop();

  auto launcher = startLauncher();
  logIn(*launcher, accounts::kPlain, accounts::kPlainPassword);
  playAndLeave(*launcher, EngineExit::Done);
  ASSERT_TRUE(launcher->waitForShown());
  expectGameUpToDate();
  EXPECT_NE(launcher->standardError().find("Mirror " + firstMirror +
                                           " failed integrity checks, removing..."),
            std::string::npos)
      << launcher->standardError();
  EXPECT_FALSE(backend_->logLinesWith("GET /content/patches/").empty());
  EXPECT_EQ(backend_->logLinesWith("GET /content/files/").size(), 1u);  // the new file
}

}  // namespace
}  // namespace fzw::e2e
