#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

#include "core/texts.h"
#include "integration/patcher/mirror_fixture.h"
#include "integration/patcher/patcher_environment.h"
#include "launcher/fzw_launcher.h"
#include "patcher/patcher.h"

namespace fzw {

inline void PrintTo(const LauncherMessage& message, std::ostream* out) {
  *out << describe(message);
}

namespace {

using test::TlsTestServer;

// The real machine with the real Patch state; the version check is skipped and the login
// after Patch only records what it was asked with.
class PatchStateLauncher : public FZWLauncher {
 public:
  using FZWLauncher::FZWLauncher;
  std::optional<Credentials> submitted;
  bool patcherGoneAtSubmit = false;

 protected:
  void enterCheckForUpdates() override { request("GetCredentials"); }
  void enterSubmitCredentials(const std::string& username, const std::string& password,
                              bool rememberMe) override {
    submitted = Credentials{username, password, rememberMe};
    patcherGoneAtSubmit = patcher == nullptr;
  }
};

class PatchStateTest : public test::MirrorFixture, public ::testing::Test {
 protected:
  std::vector<LauncherMessage> messages() {
    auto all = output_.drain();
    return {all.begin(), all.end()};
  }

  test::PatcherEnvironment environment_;
  GuiToLauncherQueue input_;
  LauncherToGuiQueue output_;
  const Credentials account_{"lamplighter", "fizz", true};
};

TEST_F(PatchStateTest, AFailedRunShowsTheUpdateCheckFailureAndStopsInPatch) {
  TlsTestServer web, content, download;
  for (TlsTestServer* server : {&web, &content, &download}) server->refuseConnections();
  environment_.use(web.hostPort(), content.hostPort(), download.hostPort(), game_.path().string());
  input_.put(account_);
  PatchStateLauncher launcher(input_, output_);

  testing::internal::CaptureStdout();
  launcher.start();
  const std::string printed = testing::internal::GetCapturedStdout();

  EXPECT_EQ(launcher.state(), "Patch");
  EXPECT_FALSE(launcher.submitted.has_value());
  EXPECT_TRUE(launcher.dontClearMessage);
  EXPECT_EQ(launcher.patcher, nullptr);
  EXPECT_NE(printed.find(download.hostPort()), std::string::npos) << printed;
  const auto posted = messages();
  ASSERT_FALSE(posted.empty());
  EXPECT_EQ(posted.back(),
            LauncherMessage::with(LAUNCHER_STATUS, {texts::GUI_UpdateCheckFailed()}));
  // Nothing hides the progress bar: the run never got that far, and Patch is not left.
  for (const auto& message : posted) EXPECT_NE(message.code, LAUNCHER_PROGRESS);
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
  EXPECT_EQ(game_.read("data/a.pak"), "new content");
  const auto posted = messages();
  ASSERT_GE(posted.size(), 2u);
  EXPECT_EQ(posted.back(), LauncherMessage::with(LAUNCHER_PROGRESS, {std::int64_t{-1}}));
  EXPECT_EQ(posted[posted.size() - 2].textAt(1).rfind("Updated 1 / 1 (", 0), 0u);
}

}  // namespace
}  // namespace fzw
