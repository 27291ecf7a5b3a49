// A game folder on a small filesystem: a file that decodes to more than the disk can take fails
// alone, an update that cannot fit starts no transfer, and every write of a patch or a resumed
// download stays above the free-space reserve. The test process gets a mount namespace of its
// own for its tmpfs mounts; that needs root (CAP_SYS_ADMIN), and the cases skip without it.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "core/launcher_queues.h"
#include "core/texts.h"
#include "integration/patcher/mirror_fixture.h"
#include "integration/patcher/patcher_environment.h"
#include "integration/patcher/private_mounts.h"
#include "integration/patcher/recording_owner.h"
#include "integration/patcher/staged_files.h"
#include "launcher/fzw_launcher.h"
#include "patcher/local_write_failure.h"
#include "patcher/managed_file.h"
#include "patcher/partial_download.h"
#include "patcher/patcher.h"
#include "unit/codec/bzip2_test_data.h"

namespace fzw {
namespace {

namespace fs = std::filesystem;
using test::fzwFilesIn;
using Json = test::ContentTree::Json;

constexpr std::uint64_t kMiB = 1 << 20;

// Why this process has no private mount namespace; empty when it has one.
std::string namespaceProblem;

// The real machine with the real Patch state; the version check is skipped and the login after
// Patch only records what it was asked with.
class RecordingLauncher : public FZWLauncher {
 public:
  using FZWLauncher::FZWLauncher;
  std::optional<Credentials> submitted;

 protected:
  void enterCheckForUpdates() override { request("GetCredentials"); }
  void enterSubmitCredentials(const std::string& username, const std::string& password,
                              bool rememberMe) override {
    submitted = Credentials{username, password, rememberMe};
  }
};

class FullDiskTest : public test::MirrorFixture, public ::testing::Test {
 protected:
  void SetUp() override {
    if (!namespaceProblem.empty()) GTEST_SKIP() << namespaceProblem;
  }

  void useBackend() {
    environment_.use(nginx_.hostPort(), nginx_.hostPort(), nginx_.hostPort(),
                     game_.path().string());
  }
  // GET requests nginx had for game files (not the mirror list or the manifest).
  std::vector<std::string> fileRequests() {
    std::vector<std::string> files;
    for (const std::string& uri : nginxRequests("GET")) {
      if (uri.find("/data/") != std::string::npos) files.push_back(uri);
    }
    return files;
  }
  std::string installed(const std::string& name) const { return test::readFile(game_ / name); }
  bool logMentions(const std::string& text) const {
    for (const LogRecord& record : log_.records()) {
      if ((record.message + record.trace).find(text) != std::string::npos) return true;
    }
    return false;
  }
  static std::map<std::string, PatchDescriptor> patchesOf(const Json& entry) {
    std::map<std::string, PatchDescriptor> patches;
    for (const auto& [oldHash, descriptor] : entry["patches"].items()) {
      for (const auto& [key, value] : descriptor.items()) {
        patches[oldHash][key] = value.get<std::string>();
      }
    }
    return patches;
  }

  // Takes messages until one passes `wanted`, for at most a minute.
  static std::optional<LauncherMessage> waitForMessage(
      LauncherToGuiQueue& output, const std::function<bool(const LauncherMessage&)>& wanted) {
    const auto end = std::chrono::steady_clock::now() + std::chrono::minutes(1);
    while (std::chrono::steady_clock::now() < end) {
      if (auto message = output.tryGet()) {
        if (wanted(*message)) return message;
        continue;
      }
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return std::nullopt;
  }

  test::TempDir systemTemp_{"fzw-tmpdir-"};
  test::ScopedEnv tmpdir_{"TMPDIR", systemTemp_.path().c_str()};
  test::PatcherEnvironment environment_;
};

// The announced sizes fit, but the first file decodes to far more than the disk can take: it
// fails at the reserve, and only it. No mirror is dropped and no other mirror is asked for it;
// the files after it (one that decodes past several checks of the free space among them) install.
TEST_F(FullDiskTest, AFileThatDecodesPastTheDiskFailsAloneAndNoMirrorIsDropped) {
  test::SmallFilesystem disk(game_.path(), 40 * kMiB);
  ASSERT_TRUE(disk.problem().empty()) << disk.problem();
  Json manifest = Json::object();
  manifest["data/a-zeros.pak"] = tree_.publish("data/a-zeros.pak", std::string(64 * kMiB, '\0'));
  const std::string big = test::mixedBytes(9 * kMiB, 3);
  manifest["data/big.pak"] = tree_.publish("data/big.pak", big);
  std::vector<std::string> smalls;
  for (int index = 0; index < 5; ++index) {
    const std::string name = "data/small/" + std::to_string(index) + ".dat";
    smalls.push_back(name);
    manifest[name] = tree_.publish(name, test::mixedBytes(45000, 10 + index));
  }
  tree_.writeManifest(manifest);
  tree_.writeMirrorList({mirror(), secondMirror()});
  useBackend();
  PatcherOptions options;
  options.maxThreads = 1;  // the files in manifest order: the big one meets the disk first
  LauncherToGuiQueue output;
  Patcher patcher(output, options);

  patcher.run();

  EXPECT_EQ(patcher.filesFailed(), 1u);
  EXPECT_EQ(patcher.filesDone(), 6u);
  EXPECT_FALSE(fs::exists(game_ / "data/a-zeros.pak"));
  EXPECT_EQ(installed("data/big.pak"), big);
  for (const std::string& name : smalls) EXPECT_TRUE(fs::exists(game_ / name)) << name;
  EXPECT_EQ(patcher.mirrorSnapshot(), (std::vector<std::string>{mirror(), secondMirror()}));
  const std::string zerosDownload = manifest["data/a-zeros.pak"]["dl"].get<std::string>();
  const auto asked = fileRequests();
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/mirror/" + zerosDownload), 1);
  EXPECT_EQ(std::count(asked.begin(), asked.end(), "/mirror2/" + zerosDownload), 0);
  EXPECT_TRUE(logMentions("fell below its reserve"));
  EXPECT_TRUE(fzwFilesIn(game_.path()).empty());
}

// Files whose announced downloads cannot fit start no transfer at all; the status says how much
// more space is needed and where, the player can try again, and once there is room the update
// runs and the login goes ahead.
TEST_F(FullDiskTest, AnUpdateThatCannotFitStartsNoTransferAndSaysWhatIsMissing) {
  test::SmallFilesystem disk(game_.path(), 8 * kMiB);
  ASSERT_TRUE(disk.problem().empty()) << disk.problem();
  Json manifest = Json::object();
  const std::string big = test::mixedBytes(12 * kMiB, 4);
  manifest["data/big.pak"] = tree_.publish("data/big.pak", big);
  manifest["data/small.dat"] = tree_.publish("data/small.dat", "a small file");
  tree_.writeManifest(manifest);
  tree_.writeMirrorList({mirror()});
  useBackend();
  GuiToLauncherQueue input;
  LauncherToGuiQueue output;
  RecordingLauncher launcher(input, output);
  const Credentials account{"lamplighter", "fizz", false};
  input.put(account);
  std::thread machine([&launcher] { launcher.start(); });

  const auto status = waitForMessage(output, [](const LauncherMessage& message) {
    return message.code == LAUNCHER_STATUS &&
           message.textAt(0).rfind("Not enough free disk space", 0) == 0;
  });
  const auto unlocked = waitForMessage(output, [](const LauncherMessage& message) {
    return message.code == LAUNCHER_ENABLE_CONTROLS;
  });
  const auto firstRequests = fileRequests();
  // The player frees space and presses go again, whatever happened above, so the machine ends.
  ASSERT_TRUE(disk.resize(64 * kMiB));
  input.put(account);
  machine.join();

  ASSERT_TRUE(status.has_value());
  const std::string text = status->textAt(0);
  EXPECT_NE(text.find(" more is needed on " + game_.path().u8string() + ". "), std::string::npos)
      << text;
  EXPECT_TRUE(unlocked.has_value());
  EXPECT_TRUE(firstRequests.empty()) << firstRequests.front();
  ASSERT_TRUE(launcher.submitted.has_value());
  EXPECT_EQ(*launcher.submitted, account);
  EXPECT_EQ(installed("data/big.pak"), big);
}

// The decoded patch and the new content count against the reserve like a whole download: a
// patch whose result would take the free space below it fails at the reserve, not at a full
// disk; the old file stays, nothing staged is left, and no whole download follows (it would
// fill the same disk).
TEST_F(FullDiskTest, APatchStopsAtTheReserveAndKeepsTheOldFile) {
  test::SmallFilesystem disk(game_.path(), 32 * kMiB);
  ASSERT_TRUE(disk.problem().empty()) << disk.problem();
  const std::string name = "data/world.pak";
  const std::string old = test::mixedBytes(12 * kMiB, 5);
  std::string current = old;
  for (std::size_t at = 0; at < current.size(); at += 2 * kMiB) {
    current.replace(at, 1000, test::mixedBytes(1000, static_cast<std::uint32_t>(at)));
  }
  Json entry = tree_.publish(name, current);
  tree_.addPatch(entry, name, old, current);
  game_.write(name, old);
  test::RecordingOwner owner({mirror(), secondMirror()}, std::nullopt, game_ / ".partial");
  // Above the space left once half the new content is written; below what is free at the start
  // (so the new content's size alone fits).
  owner.setDiskReserve(DiskReserve{14 * kMiB});
  ManagedFile file(owner, name, game_.path(), entry["hash"].get<std::string>(),
                   entry["compHash"].get<std::string>(), entry["dl"].get<std::string>(),
                   patchesOf(entry));

  try {
    file.update();
    ADD_FAILURE() << "the patch was applied";
  } catch (const LocalWriteFailure& failure) {
    EXPECT_NE(std::string(failure.what()).find("fell below its reserve"), std::string::npos)
        << failure.what();
  }

  EXPECT_TRUE(installed(name) == old);
  EXPECT_TRUE(fzwFilesIn(game_.path()).empty());
  EXPECT_TRUE(fzwFilesIn(systemTemp_.path()).empty());
  EXPECT_EQ(owner.mirrorSnapshot(), (std::vector<std::string>{mirror(), secondMirror()}));
  const auto asked = fileRequests();
  ASSERT_EQ(asked.size(), 1u);
  EXPECT_NE(asked.front().find("/patches/"), std::string::npos) << asked.front();
}

// Bytes kept from an earlier run are replayed before the mirror is asked for the rest. When their
// decoded content meets the reserve, the partial is not at fault: it stays, so that the player can
// free space and go on from it, and the mirror is not asked.
TEST_F(FullDiskTest, AReserveMetWhileThePartialIsReplayedKeepsThePartial) {
  test::SmallFilesystem disk(game_.path(), 16 * kMiB);
  ASSERT_TRUE(disk.problem().empty()) << disk.problem();
  const std::string name = "data/zeros.pak";
  const std::string zeros(64 * kMiB, '\0');
  Json entry = tree_.publish(name, zeros);
  // Small blocks, about 5 MiB of zeros each: the kept bytes hold many whole blocks.
  const std::string compressed = test::bzip2Compress(zeros, 1);
  tree_.overwriteDownload(name, compressed);
  const std::string dl = entry["dl"].get<std::string>();
  const std::string compHash = entry["compHash"].get<std::string>();
  const fs::path partials = game_ / ".partial";
  const PartialDownload held(partials, compHash, dl, name);
  fs::create_directories(partials);
  const std::string kept = compressed.substr(0, compressed.size() * 8 / 10);
  test::writeFile(*held.path(), kept);
  test::RecordingOwner owner({mirror()}, std::nullopt, partials);
  owner.setDiskReserve(DiskReserve{6 * kMiB});
  ManagedFile file(owner, name, game_.path(), entry["hash"].get<std::string>(), compHash, dl);

  EXPECT_THROW(file.update(), LocalWriteFailure);

  ASSERT_TRUE(fs::exists(*held.path()));
  EXPECT_EQ(test::readFile(*held.path()), kept);
  EXPECT_TRUE(fileRequests().empty());
  EXPECT_FALSE(fs::exists(game_ / name));
  EXPECT_TRUE(fzwFilesIn(game_.path()).empty());
}

}  // namespace
}  // namespace fzw

int main(int argc, char** argv) {
  fzw::namespaceProblem = fzw::test::enterPrivateMountNamespace();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
