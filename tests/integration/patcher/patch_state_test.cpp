#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/shutdown_blocker.h"
#include "core/texts.h"
#include "integration/patcher/mirror_fixture.h"
#include "integration/patcher/patcher_environment.h"
#include "launcher/fzw_launcher.h"
#include "patcher/patcher.h"
#include "unit/codec/bzip2_test_data.h"

namespace fzw {

inline void PrintTo(const LauncherMessage& message, std::ostream* out) {
  *out << describe(message);
}

namespace {

using test::TlsTestServer;

const LauncherMessage kBarHidden = LauncherMessage::with(LAUNCHER_PROGRESS, {std::int64_t{-1}});

// The real machine with the real Patch state; the version check is skipped and the login
// after Patch only records what it was asked with.
class PatchStateLauncher : public FZWLauncher {
 public:
  using FZWLauncher::FZWLauncher;
  std::optional<Credentials> submitted;
  bool patcherGoneAtSubmit = false;
  std::vector<std::string> shutdownHeldAtSubmit;
  std::atomic<int> patchEntries{0};

 protected:
  void enterCheckForUpdates() override { request("GetCredentials"); }
  void enterPatch() override {
    ++patchEntries;
    FZWLauncher::enterPatch();
  }
  void enterSubmitCredentials(const std::string& username, const std::string& password,
                              bool rememberMe) override {
    submitted = Credentials{username, password, rememberMe};
    patcherGoneAtSubmit = patcher == nullptr;
    shutdownHeldAtSubmit = ShutdownBlocker::active();
  }
};

class PatchStateTest : public test::MirrorFixture, public ::testing::Test {
 protected:
  std::vector<LauncherMessage> messages() {
    auto all = output_.drain();
    return {all.begin(), all.end()};
  }
  // Every message up to and including the first that equals `last`, taken within a minute.
  std::vector<LauncherMessage> waitForMessage(const LauncherMessage& last) {
    std::vector<LauncherMessage> taken;
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < end) {
      if (auto message = output_.tryGet()) {
        taken.push_back(*message);
        if (*message == last) return taken;
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    ADD_FAILURE() << "no message " << describe(last) << " within a minute";
    return taken;
  }

  test::PatcherEnvironment environment_;
  GuiToLauncherQueue input_;
  LauncherToGuiQueue output_;
  const Credentials account_{"lamplighter", "fizz", true};
};

// A run that cannot be built shows the update-check failure, unlocks the login controls and
// waits for the player; a retry runs the whole update again.
TEST_F(PatchStateTest, AFailedRunShowsTheUpdateCheckFailureAndWaitsForARetry) {
  TlsTestServer web, content, download;
  for (TlsTestServer* server : {&web, &content, &download}) server->refuseConnections();
  environment_.use(web.hostPort(), content.hostPort(), download.hostPort(), game_.path().string());
  input_.put(account_);
  PatchStateLauncher launcher(input_, output_);

  testing::internal::CaptureStdout();
  std::thread machine([&launcher] { launcher.start(); });
  const auto failure = waitForMessage(kBarHidden);
  const std::string printed = testing::internal::GetCapturedStdout();
  // The retry finds the servers up.
  test::ContentTree::Json manifest = test::ContentTree::Json::object();
  manifest["data/a.pak"] = tree_.publish("data/a.pak", "new content");
  tree_.writeManifest(manifest);
  tree_.writeMirrorList({mirror()});
  environment_.use(nginx_.hostPort(), nginx_.hostPort(), nginx_.hostPort(), game_.path().string());
  input_.put(account_);
  machine.join();

  ASSERT_GE(failure.size(), 3u);
  // Unlocking the controls clears the status line, so the reason comes after it.
  EXPECT_EQ(failure[failure.size() - 3], LauncherMessage::bare(LAUNCHER_ENABLE_CONTROLS));
  EXPECT_EQ(failure[failure.size() - 2],
            LauncherMessage::with(LAUNCHER_STATUS, {texts::GUI_UpdateCheckFailed()}));
  EXPECT_NE(printed.find(download.hostPort()), std::string::npos) << printed;
  ASSERT_TRUE(launcher.submitted.has_value());
  EXPECT_EQ(*launcher.submitted, account_);
  EXPECT_EQ(launcher.patchEntries, 2);
  EXPECT_EQ(game_.read("data/a.pak"), "new content");
}

// A file that no mirror delivers keeps the game from starting: no login is sent, the status
// says how many files could not be updated, and the player may try again.
TEST_F(PatchStateTest, AFileNoMirrorDeliversSendsNoLoginAndARetryRunsThePassAgain) {
  test::ContentTree::Json manifest = test::ContentTree::Json::object();
  manifest["data/a.pak"] = tree_.publish("data/a.pak", "new content");
  manifest["data/gone.pak"] = tree_.publish("data/gone.pak", "never served");
  tree_.writeManifest(manifest);
  tree_.writeMirrorList({mirror()});
  // A wrong copy: the mirror stays listed, so the other file is unaffected whatever the order.
  tree_.overwriteDownload("data/gone.pak", test::bzip2Compress("other bytes"));
  environment_.use(nginx_.hostPort(), nginx_.hostPort(), nginx_.hostPort(), game_.path().string());
  input_.put(account_);
  PatchStateLauncher launcher(input_, output_);

  std::thread machine([&launcher] { launcher.start(); });
  const auto failure = waitForMessage(kBarHidden);
  const bool loginBeforeRetry = launcher.submitted.has_value();
  const bool shutdownHeldWhileWaiting = !ShutdownBlocker::active().empty();
  // The mirror gets the right copy, and the retry installs it.
  tree_.publish("data/gone.pak", "never served");
  input_.put(account_);
  machine.join();

  EXPECT_FALSE(loginBeforeRetry);
  EXPECT_FALSE(shutdownHeldWhileWaiting) << "a self-update may close a launcher that waits";
  ASSERT_GE(failure.size(), 3u);
  // Unlocking the controls clears the status line, so the reason comes after it.
  EXPECT_EQ(failure[failure.size() - 3], LauncherMessage::bare(LAUNCHER_ENABLE_CONTROLS));
  EXPECT_EQ(failure[failure.size() - 2],
            LauncherMessage::with(LAUNCHER_STATUS, {texts::filesNotUpdated(1)}));
  EXPECT_EQ(game_.read("data/a.pak"), "new content");
  ASSERT_TRUE(launcher.submitted.has_value());
  EXPECT_EQ(game_.read("data/gone.pak"), "never served");
}

// The engine starts in the game folder: one that cannot be entered (a file in its place, which
// stops root too) is found once the files are up to date, before the login is sent, so that no
// login is used up; the status says why, and the player may try again once it is put right.
TEST_F(PatchStateTest, AGameFolderThatCannotBeEnteredSendsNoLoginAndTheStatusSaysWhy) {
  tree_.writeManifest(test::ContentTree::Json::object());
  tree_.writeMirrorList({mirror()});
  const std::filesystem::path notAFolder = game_.path() / "game";
  test::writeFile(notAFolder, "a file where the game folder should be");
  environment_.use(nginx_.hostPort(), nginx_.hostPort(), nginx_.hostPort(), notAFolder.string());
  input_.put(account_);
  PatchStateLauncher launcher(input_, output_);

  testing::internal::CaptureStdout();
  std::thread machine([&launcher] { launcher.start(); });
  const auto failure = waitForMessage(kBarHidden);
  const std::string printed = testing::internal::GetCapturedStdout();
  const bool loginBeforeRetry = launcher.submitted.has_value();
  std::filesystem::remove(notAFolder);
  std::filesystem::create_directory(notAFolder);
  input_.put(account_);
  machine.join();

  EXPECT_FALSE(loginBeforeRetry);
  const std::string reason = "cannot enter " + notAFolder.string() + ": Not a directory";
  ASSERT_GE(failure.size(), 3u);
  // Unlocking clears the status line, so the reason comes after it.
  EXPECT_EQ(failure[failure.size() - 3], LauncherMessage::bare(LAUNCHER_ENABLE_CONTROLS));
  EXPECT_EQ(failure[failure.size() - 2],
            LauncherMessage::with(LAUNCHER_STATUS, {texts::gameFolderUnusable(reason)}));
  EXPECT_NE(printed.find(reason), std::string::npos) << printed;
  ASSERT_TRUE(launcher.submitted.has_value());
  EXPECT_EQ(*launcher.submitted, account_);
  EXPECT_EQ(launcher.patchEntries, 2);
}

TEST_F(PatchStateTest, ASuccessfulRunIsDeletedBeforeTheLoginStarts) {
  test::ContentTree::Json manifest = test::ContentTree::Json::object();
  manifest["data/a.pak"] = tree_.publish("data/a.pak", "new content");
  tree_.writeManifest(manifest);
  tree_.writeMirrorList({mirror()});
  environment_.use(nginx_.hostPort(), nginx_.hostPort(), nginx_.hostPort(), game_.path().string());
  input_.put(account_);
  PatchStateLauncher launcher(input_, output_);
  launcher.start();

  EXPECT_EQ(launcher.state(), "SubmitCredentials");
  ASSERT_TRUE(launcher.submitted.has_value());
  EXPECT_EQ(*launcher.submitted, account_);
  EXPECT_TRUE(launcher.patcherGoneAtSubmit);
  // The run's own hold on a self-update is gone with it; the login and the game still hold one.
  EXPECT_EQ(launcher.shutdownHeldAtSubmit.size(), 1u);
  EXPECT_EQ(game_.read("data/a.pak"), "new content");
  const auto posted = messages();
  ASSERT_GE(posted.size(), 2u);
  EXPECT_EQ(posted.back(), LauncherMessage::with(LAUNCHER_PROGRESS, {std::int64_t{-1}}));
  EXPECT_EQ(posted[posted.size() - 2].textAt(1).rfind("Updated 1 / 1 (", 0), 0u);
}

}  // namespace
}  // namespace fzw
