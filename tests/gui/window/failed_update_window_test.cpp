// A failed update as the player meets it: the real launcher thread runs the update and posts its
// messages to the real window, which takes them as they come. When the launcher waits for the
// player again, the status line says why no game started. The not-enough-room case puts the game
// folder on a small tmpfs in a mount namespace of the process's own (root); it skips without.
#include <gtest/gtest.h>

#include <QComboBox>
#include <QLineEdit>
#include <QProgressBar>
#include <QTest>
#include <atomic>
#include <cstdlib>
#include <functional>
#include <memory>
#include <string>
#include <thread>

#include "core/texts.h"
#include "gui/launcher_application.h"
#include "integration/patcher/mirror_fixture.h"
#include "integration/patcher/patcher_environment.h"
#include "integration/patcher/private_mounts.h"
#include "launcher/fzw_launcher.h"
#include "unit/codec/bzip2_test_data.h"
#include "window_fixture.h"

namespace fzw::test {
namespace {

constexpr std::uint64_t kMiB = 1 << 20;
constexpr int kUnknownCode = 4343;

// Why this process has no private mount namespace; empty when it has one.
std::string namespaceProblem;

// The real machine with the real Patch state. The version check is skipped, and the second
// update (the player's retry) ends the machine instead of running.
class FailedUpdateLauncher : public FZWLauncher {
 public:
  using FZWLauncher::FZWLauncher;
  // Entries into GetCredentials: the second is the wait for the player after the failure, by
  // which time every message of the failed update has been posted.
  std::atomic<int> credentialWaits{0};

 protected:
  void enterCheckForUpdates() override { request("GetCredentials"); }
  void enterGetCredentials() override {
    ++credentialWaits;
    FZWLauncher::enterGetCredentials();
  }
  void enterPatch() override {
    if (++patches_ > 1) return;
    FZWLauncher::enterPatch();
  }

 private:
  int patches_ = 0;
};

enum class Ending { UpdateCheckFailed, FilesNotUpdated, NotEnoughRoom };

std::string endingName(const ::testing::TestParamInfo<Ending>& info) {
  switch (info.param) {
    case Ending::UpdateCheckFailed:
      return "UpdateCheckFailed";
    case Ending::FilesNotUpdated:
      return "FilesNotUpdated";
    case Ending::NotEnoughRoom:
      return "NotEnoughRoom";
  }
  return "Unknown";
}

class FailedUpdateWindowTest : public MirrorFixture, public ::testing::TestWithParam<Ending> {
 protected:
  // Sets the servers and the game folder up for the ending; returns the status text expected.
  std::function<bool(const QString&)> prepare(Ending ending) {
    switch (ending) {
      case Ending::UpdateCheckFailed:
        for (TlsTestServer& server : refusing_) server.refuseConnections();
        environment_.use(refusing_[0].hostPort(), refusing_[1].hostPort(), refusing_[2].hostPort(),
                         game_.path().string());
        return [](const QString& text) {
          return text == QString::fromStdString(texts::GUI_UpdateCheckFailed());
        };
      case Ending::FilesNotUpdated: {
        ContentTree::Json manifest = ContentTree::Json::object();
        manifest["data/a.pak"] = tree_.publish("data/a.pak", "new content");
        manifest["data/wrong.pak"] = tree_.publish("data/wrong.pak", "the right bytes");
        tree_.overwriteDownload("data/wrong.pak", bzip2Compress("other bytes"));
        publish(manifest);
        return [](const QString& text) {
          return text == QString::fromStdString(texts::filesNotUpdated(1));
        };
      }
      case Ending::NotEnoughRoom: {
        disk_ = std::make_unique<SmallFilesystem>(game_.path(), 8 * kMiB);
        EXPECT_EQ(disk_->problem(), "");
        ContentTree::Json manifest = ContentTree::Json::object();
        manifest["data/big.pak"] = tree_.publish("data/big.pak", mixedBytes(12 * kMiB, 7));
        publish(manifest);
        return [](const QString& text) { return text.startsWith("Not enough free disk space"); };
      }
    }
    return {};
  }

  void publish(const ContentTree::Json& manifest) {
    tree_.writeManifest(manifest);
    tree_.writeMirrorList({mirror()});
    environment_.use(nginx_.hostPort(), nginx_.hostPort(), nginx_.hostPort(),
                     game_.path().string());
  }

  TlsTestServer refusing_[3];
  PatcherEnvironment environment_;
  std::unique_ptr<SmallFilesystem> disk_;
};

TEST_P(FailedUpdateWindowTest, TheStatusLineSaysWhyUntilThePlayerActs) {
  if (GetParam() == Ending::NotEnoughRoom && !namespaceProblem.empty()) {
    GTEST_SKIP() << namespaceProblem;
  }
  const auto expected = prepare(GetParam());
  // The window's own settings over the launcher's hosts and game folder.
  installWindowSettings(testResources());
  emptySavedLogins();
  LauncherWindow window;
  LauncherPanel& panel = window.panel();
  FailedUpdateLauncher launcher(window.output, window.input);
  std::thread machine([&launcher] { launcher.start(); });
  // However the test ends, the retry ends the machine.
  const auto endMachine = [&] {
    window.output.put(Credentials{"lamplighter", "", false});
    machine.join();
  };

  QTest::keyClicks(panel.ubox->lineEdit(), "lamplighter");
  QTest::keyClicks(panel.pbox, "fizz");
  QTest::keyClick(panel.pbox, Qt::Key_Return);
  const bool waitsAgain =
      waitUntil([&] { return launcher.credentialWaits == 2 && window.input.empty(); }, 120000);
  // One message more is taken only after the window has handled every earlier one.
  const bool handled = waitsAgain && window.deliver(LauncherMessage::bare(kUnknownCode));
  const std::optional<QString> shown = window.statusText();
  const bool editable = window.controlsEditable();
  const bool barHidden = panel.progress->isHidden();
  endMachine();

  ASSERT_TRUE(waitsAgain) << "the launcher never waited for the player again";
  ASSERT_TRUE(handled);
  ASSERT_TRUE(shown.has_value());
  EXPECT_TRUE(expected(*shown)) << "status line: \"" << shown->toStdString() << "\"";
  EXPECT_TRUE(editable);
  EXPECT_TRUE(barHidden);
}

INSTANTIATE_TEST_SUITE_P(EveryEnding, FailedUpdateWindowTest,
                         ::testing::Values(Ending::UpdateCheckFailed, Ending::FilesNotUpdated,
                                           Ending::NotEnoughRoom),
                         endingName);

}  // namespace
}  // namespace fzw::test

// As the other window tests' entry, after entering the mount namespace while this is the only
// thread, so that the patch workers see the small filesystem.
int main(int argc, char** argv) {
  fzw::test::namespaceProblem = fzw::test::enterPrivateMountNamespace();
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  ::testing::InitGoogleTest(&argc, argv);
  fzw::LauncherApplication app(argc, argv);
  fzw::test::installWindowSettings(fzw::test::testResources());
  return RUN_ALL_TESTS();
}
