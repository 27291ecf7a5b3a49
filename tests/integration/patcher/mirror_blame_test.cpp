// A failure is blamed on what failed: a reply that is not the file fails that mirror for that
// file only, and only a mirror that cannot be reached is dropped for the run.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/texts.h"
#include "integration/patcher/mirror_fixture.h"
#include "integration/patcher/patcher_environment.h"
#include "integration/patcher/recording_owner.h"
#include "launcher/fzw_launcher.h"
#include "patcher/managed_file.h"
#include "support/range_mirror.h"
#include "unit/codec/bzip2_test_data.h"

namespace fzw {

inline void PrintTo(const LauncherMessage& message, std::ostream* out) {
  *out << describe(message);
}

namespace {

namespace fs = std::filesystem;
using test::ContentTree;
using test::RangeMirror;
using test::RangeMirrorRule;
using test::RecordingOwner;
using Json = ContentTree::Json;

class MirrorBlameTest : public test::MirrorFixture, public ::testing::Test {
 protected:
  std::unique_ptr<ManagedFile> makeFile(RecordingOwner& owner, const std::string& name,
                                        const Json& entry) {
    return std::make_unique<ManagedFile>(
        owner, name, game_.path(), entry["hash"].get<std::string>(),
        entry["compHash"].get<std::string>(), entry["dl"].get<std::string>());
  }
  std::size_t removalsLogged() const {
    std::size_t count = 0;
    for (const LogRecord& record : log_.atLevel(LogLevel::Error)) {
      count += record.message.find("failed integrity checks, removing") != std::string::npos;
    }
    return count;
  }
};

// One mirror fails one file in each way a reply can be wrong; the next file still comes from it,
// it stays listed, and the log says what went wrong.
TEST_F(MirrorBlameTest, AReplyThatIsNotTheFileFailsThatFileOnly) {
  const struct {
    const char* what;
    RangeMirrorRule rule;
    bool wrongCopy;
    const char* logText;
  } cases[] = {
      {"404 page",
       [] {
         RangeMirrorRule r;
         r.status = 404;
         return r;
       }(),
       false, "status 404"},
      {"500 page",
       [] {
         RangeMirrorRule r;
         r.status = 500;
         return r;
       }(),
       false, "status 500"},
      {"wrong copy", RangeMirrorRule(), true, "sent a wrong copy"},
      {"body cut short",
       [] {
         RangeMirrorRule r;
         r.cutAt = 5000;
         return r;
       }(),
       false, "broke off"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string faultyName =
        std::string("data/faulty-") + std::to_string(&c - cases) + ".pak";
    const std::string goodName = std::string("data/good-") + std::to_string(&c - cases) + ".pak";
    const Json faultyEntry = tree_.publish(faultyName, test::mixedBytes(60000, 1));
    const Json goodEntry = tree_.publish(goodName, test::mixedBytes(50000, 2));
    if (c.wrongCopy) tree_.overwriteDownload(faultyName, test::bzip2Compress("other bytes"));
    RangeMirror only(content_.path() / "mirror");
    trust(only.server());
    only.setRule(faultyEntry["dl"].get<std::string>(), c.rule);
    RecordingOwner owner({only.url()}, std::nullopt, game_.path() / ".partial");

    EXPECT_ANY_THROW(makeFile(owner, faultyName, faultyEntry)->update());
    makeFile(owner, goodName, goodEntry)->update();

    EXPECT_EQ(game_.read(goodName), test::mixedBytes(50000, 2));
    EXPECT_EQ(owner.mirrorSnapshot(), std::vector<std::string>{only.url()});
    EXPECT_EQ(removalsLogged(), 0u);
    EXPECT_TRUE(log_.mentions(c.logText, LogLevel::Warning));
  }
}

// Only a mirror that cannot be reached at all is dropped, with the line that says so.
TEST_F(MirrorBlameTest, AMirrorThatCannotBeReachedIsDroppedForTheRun) {
  test::TlsTestServer dead;
  dead.refuseConnections();
  const std::string deadMirror = dead.url("/mirror/");
  const Json entry = tree_.publish("data/a.pak", test::mixedBytes(40000, 3));
  RecordingOwner owner({deadMirror, mirror()});

  makeFile(owner, "data/a.pak", entry)->update();

  EXPECT_EQ(game_.read("data/a.pak"), test::mixedBytes(40000, 3));
  EXPECT_EQ(owner.mirrorSnapshot(), std::vector<std::string>{mirror()});
  EXPECT_TRUE(log_.mentions("Mirror " + deadMirror + " failed integrity checks, removing...",
                            LogLevel::Error));
}

// The launcher as a new player meets it: one mirror that has not got one new file yet (listed
// first) and has the twelve others. Every other file installs, and the window says that one
// file could not be updated.
class MissingFileLauncher : public FZWLauncher {
 public:
  using FZWLauncher::FZWLauncher;
  bool loggedIn = false;

 protected:
  void enterCheckForUpdates() override { request("GetCredentials"); }
  void enterSubmitCredentials(const std::string&, const std::string&, bool) override {
    loggedIn = true;
  }
};

TEST_F(MirrorBlameTest, AMissingFileFirstInTheManifestLeavesTheOtherFilesToInstall) {
  Json manifest = Json::object();
  manifest["data/aaa-missing.pak"] = tree_.publish("data/aaa-missing.pak", "not synced yet");
  fs::remove(tree_.downloadPath("data/aaa-missing.pak"));
  for (int index = 0; index < 12; ++index) {
    const std::string name = "data/file-" + std::to_string(index) + ".pak";
    manifest[name] = tree_.publish(name, test::mixedBytes(30000 + index, index + 10));
  }
  tree_.writeManifest(manifest);
  tree_.writeMirrorList({mirror()});
  test::PatcherEnvironment environment;
  environment.use(nginx_.hostPort(), nginx_.hostPort(), nginx_.hostPort(), game_.path().string());
  GuiToLauncherQueue input;
  LauncherToGuiQueue output;
  input.put(Credentials{"lamplighter", "fizz", false});
  MissingFileLauncher launcher(input, output);

  std::thread machine([&launcher] { launcher.start(); });
  // The failed run unlocks the controls and shows its text; the player, once the mirror has the
  // file, presses go again.
  const LauncherMessage failureText =
      LauncherMessage::with(LAUNCHER_STATUS, {texts::filesNotUpdated(1)});
  bool sawFailureText = false;
  bool sawUnlock = false;
  for (const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(2);
       !(sawUnlock && sawFailureText) && std::chrono::steady_clock::now() < end;) {
    if (auto message = output.tryGet()) {
      sawFailureText = sawFailureText || *message == failureText;
      sawUnlock = sawUnlock || *message == LauncherMessage::bare(LAUNCHER_ENABLE_CONTROLS);
      continue;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  const bool loggedInBeforeRetry = launcher.loggedIn;
  tree_.publish("data/aaa-missing.pak", "not synced yet");
  input.put(Credentials{"lamplighter", "fizz", false});
  machine.join();

  EXPECT_FALSE(loggedInBeforeRetry);
  EXPECT_TRUE(launcher.loggedIn);
  EXPECT_EQ(game_.read("data/aaa-missing.pak"), "not synced yet");
  EXPECT_TRUE(sawUnlock);
  EXPECT_TRUE(sawFailureText);
  for (int index = 0; index < 12; ++index) {
    const std::string name = "data/file-" + std::to_string(index) + ".pak";
    EXPECT_EQ(game_.read(name), test::mixedBytes(30000 + index, index + 10)) << name;
  }
  EXPECT_EQ(removalsLogged(), 0u);
  EXPECT_TRUE(log_.mentions("status 404", LogLevel::Warning));
}

}  // namespace
}  // namespace fzw
