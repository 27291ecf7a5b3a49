// A game folder on a small filesystem: a file that decodes to more than the disk can take fails
// alone, an update that cannot fit starts no transfer, every write of a patch or a resumed
// download stays above the free-space reserve, and a download stopped there keeps its bytes.
// The test process gets a mount namespace of its own for its tmpfs mounts; that needs root
// (CAP_SYS_ADMIN), and those cases skip without it. The DiskReserveTest cases meet the reserve
// on whatever disk the test runs on instead (a reserve a little below its free space), and run
// everywhere.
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
#include "patcher/not_enough_room.h"
#include "patcher/partial_download.h"
#include "patcher/patcher.h"
#include "support/range_mirror.h"
#include "unit/codec/bsdiff_patch_builder.h"
#include "unit/codec/bzip2_test_data.h"

namespace fzw {
namespace {

namespace fs = std::filesystem;
using test::fzwFilesIn;
using test::RangeMirror;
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

class DiskTest : public test::MirrorFixture, public ::testing::Test {
 protected:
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
  // Runs the update, which the disk's reserve must stop; `otherwise` says what went wrong if not.
  static void expectStoppedByReserve(ManagedFile& file, const char* otherwise) {
    try {
      file.update();
      ADD_FAILURE() << otherwise;
    } catch (const LocalWriteFailure& failure) {
      EXPECT_NE(std::string(failure.what()).find("fell below its reserve"), std::string::npos)
          << failure.what();
    }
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

  // A download of two bzip2 streams, published under `name`: the first decodes to 2 MiB of
  // mixed bytes and then `zeros` zero bytes, the second to the file's last MiB. A mirror that
  // cuts the body at the first stream's end has the decoder hand on all of that stream's output
  // before the cut is seen (the end of a stream is where it drains), so a reserve below that
  // output is met with new bytes in, and never after the whole body.
  struct TwoStreams {
    std::string name;
    Json entry;
    std::string content;
    std::uint64_t downloadSize = 0;
    std::uint64_t firstStream = 0;

    std::string dl() const { return entry["dl"].get<std::string>(); }
    std::string compHash() const { return entry["compHash"].get<std::string>(); }
  };
  TwoStreams publishTwoStreams(const std::string& name, std::uint64_t zeros) {
    std::string first = test::mixedBytes(2 * kMiB, 8);
    first.append(zeros, '\0');
    const std::string last = test::mixedBytes(kMiB, 9);
    const std::string firstStream = test::bzip2Compress(first);
    const std::string download = firstStream + test::bzip2Compress(last);
    TwoStreams published{name, Json(), first + last, download.size(), firstStream.size()};
    published.entry = publishDownload(name, published.content, download);
    return published;
  }
  // Publishes `download` as the whole file `content` (the tools are slow on large files).
  Json publishDownload(const std::string& name, const std::string& content,
                       const std::string& download) {
    Json entry = Json::object();
    entry["only"] = Json::array({"linux"});
    entry["hash"] = test::ContentTree::sha1(content);
    entry["dl"] = name + ".bz2";
    entry["compHash"] = test::ContentTree::sha1(download);
    entry["patches"] = Json::object();
    fs::create_directories(tree_.downloadPath(name).parent_path());
    test::writeFile(tree_.downloadPath(name), download);
    return entry;
  }
  std::unique_ptr<ManagedFile> makeFile(test::RecordingOwner& owner, const TwoStreams& file) {
    return std::make_unique<ManagedFile>(owner, file.name, game_.path(),
                                         file.entry["hash"].get<std::string>(), file.compHash(),
                                         file.dl());
  }

  test::TempDir systemTemp_{"fzw-tmpdir-"};
  test::ScopedEnv tmpdir_{"TMPDIR", systemTemp_.path().c_str()};
  test::PatcherEnvironment environment_;
};

// Cases on a small tmpfs of their own, which needs a private mount namespace.
class FullDiskTest : public DiskTest {
 protected:
  void SetUp() override {
    if (!namespaceProblem.empty()) GTEST_SKIP() << namespaceProblem;
  }
};

// Cases that meet the reserve on the disk the test runs on.
class DiskReserveTest : public DiskTest {};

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

  // Unlocking clears the status line: the reason must come after it.
  const auto unlocked = waitForMessage(output, [](const LauncherMessage& message) {
    return message.code == LAUNCHER_ENABLE_CONTROLS;
  });
  const auto status = waitForMessage(output, [](const LauncherMessage& message) {
    return message.code == LAUNCHER_STATUS &&
           message.textAt(0).rfind("Not enough free disk space", 0) == 0;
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

// The reserve counts in the room check: an update that fits in the free space, but not in the
// free space less the reserve, starts no transfer and names exactly the bytes missing; one of
// exactly the free space less the reserve is let through. The reserve is the default rule's (2 %
// of this small filesystem); the download is of a chosen size (its bytes never matter here).
TEST_F(FullDiskTest, TheRoomCheckKeepsTheReserveFree) {
  test::SmallFilesystem disk(game_.path(), 16 * kMiB);
  ASSERT_TRUE(disk.problem().empty()) << disk.problem();
  const fs::space_info space = fs::space(game_.path());
  const std::uint64_t reserve = DiskReserve().bytesFor(space.capacity);
  ASSERT_GT(reserve, 0u);
  const std::uint64_t room = space.available - reserve;
  const std::string name = "data/big.pak";
  Json manifest = Json::object();
  manifest[name] = tree_.publish(name, "the content");
  tree_.writeManifest(manifest);
  tree_.writeMirrorList({mirror()});
  useBackend();
  const struct {
    const char* what;
    std::uint64_t download;
    std::uint64_t missing;  // 0: the transfer starts
  } cases[] = {
      {"one byte past the room", room + 1, 1},
      {"within the free space, half the reserve past the room", room + reserve / 2, reserve / 2},
      {"exactly the room", room, 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    tree_.overwriteDownload(name, std::string(c.download, 'x'));
    const std::size_t asked = fileRequests().size();
    LauncherToGuiQueue output;
    PatcherOptions options;
    options.maxThreads = 1;
    Patcher patcher(output, options);
    ASSERT_EQ(fs::space(game_.path()).available, space.available) << "the disk changed under us";

    try {
      patcher.run();
      EXPECT_EQ(c.missing, 0u) << "the update was let through";
      EXPECT_EQ(fileRequests().size(), asked + 1) << "the transfer did not start";
    } catch (const NotEnoughRoom& refused) {
      EXPECT_EQ(refused.missingBytes(), c.missing);
      EXPECT_EQ(fileRequests().size(), asked);
    }
    fs::remove_all(game_ / ".partial");
  }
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

  expectStoppedByReserve(file, "the patch was applied");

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

// A file that decodes to more than the disk can take meets the reserve after new bytes came in.
// Every byte received is still good: the partial keeps them all, and once the player has freed
// space the next run asks nginx only for the rest and installs the file.
TEST_F(FullDiskTest, AReserveMetAfterNewBytesKeepsThemForTheNextRun) {
  test::SmallFilesystem disk(game_.path(), 24 * kMiB);
  ASSERT_TRUE(disk.problem().empty()) << disk.problem();
  const TwoStreams file = publishTwoStreams("data/zeros.pak", 64 * kMiB);
  RangeMirror cutting(content_.path() / "mirror");
  trust(cutting.server());
  cutting.setRule(file.dl(), {file.firstStream});
  const fs::path partials = game_ / ".partial";
  const PartialDownload held(partials, file.compHash(), file.dl(), file.name);
  test::RecordingOwner first({cutting.url()}, std::nullopt, partials);
  // Twice the interval at which the free space is looked at, so that the disk never fills
  // between two looks.
  first.setDiskReserve(DiskReserve{8 * kMiB});

  expectStoppedByReserve(*makeFile(first, file), "the file was installed");
  ASSERT_EQ(held.heldBytes(), file.firstStream);
  EXPECT_TRUE(fzwFilesIn(game_.path()).empty());

  ASSERT_TRUE(disk.resize(160 * kMiB));
  const std::size_t logged = nginx_.accessLog().size();
  test::RecordingOwner next({mirror()}, std::nullopt, partials);
  next.setDiskReserve(DiskReserve{8 * kMiB});
  makeFile(next, file)->update();

  EXPECT_TRUE(installed(file.name) == file.content);
  const auto entries = nginx_.waitForAccessLog(logged + 2);  // HEAD and GET
  ASSERT_GE(entries.size(), logged + 2);
  EXPECT_EQ(entries.back().method, "GET");
  EXPECT_EQ(entries.back().status, 206);
  EXPECT_EQ(entries.back().bodyBytesSent, file.downloadSize - file.firstStream);
  EXPECT_EQ(held.heldBytes(), 0u) << "a used partial is removed";
}

// The same on any disk: a reserve a little below the free space is met after new bytes came in,
// the partial keeps them, and with the reserve lifted (space freed) the next run asks for the
// range after them.
TEST_F(DiskReserveTest, AReserveMetAfterNewBytesKeepsThemForTheNextRun) {
  // Far more output than room: tests running beside this one change the disk's free space.
  const TwoStreams file = publishTwoStreams("data/zeros.pak", 256 * kMiB);
  RangeMirror cutting(content_.path() / "mirror");
  trust(cutting.server());
  cutting.setRule(file.dl(), {file.firstStream});
  const test::TempDir partialsRoot("fzw-partials-");
  const fs::path partials = partialsRoot.path() / ".partial";
  const PartialDownload held(partials, file.compHash(), file.dl(), file.name);
  test::RecordingOwner first({cutting.url()}, std::nullopt, partials);
  // 16 MiB of room: the first stream's 258 MiB of output passes it.
  first.setDiskReserve(DiskReserve{fs::space(game_.path()).available - 16 * kMiB});

  EXPECT_THROW(makeFile(first, file)->update(), LocalWriteFailure);
  ASSERT_EQ(held.heldBytes(), file.firstStream);
  EXPECT_TRUE(fzwFilesIn(game_.path()).empty());

  cutting.clearRules();
  test::RecordingOwner next({cutting.url()}, std::nullopt, partials);
  next.setDiskReserve(DiskReserve{0});
  makeFile(next, file)->update();

  EXPECT_TRUE(installed(file.name) == file.content);
  EXPECT_EQ(cutting.rangesAsked(file.dl()),
            (std::vector<std::string>{"", "bytes=" + std::to_string(file.firstStream) + "-"}));
  EXPECT_EQ(held.heldBytes(), 0u);
}

// The patch path's writes count against the reserve on any disk. The patch is made by hand:
// the old content, then 64 MiB of zeros (bsdiff would take long over so large a file), so its
// body is small however long the result. Its new content passes a reserve a little below the
// free space and stops there: the old file stays, nothing staged is left, and no whole download
// follows.
TEST_F(DiskReserveTest, APatchStopsAtTheReserveAndKeepsTheOldFile) {
  const std::string name = "data/world.pak";
  const std::string old = test::mixedBytes(64 * 1024, 5);
  const std::int64_t zeros = 64 * kMiB;
  const std::int64_t oldSize = static_cast<std::int64_t>(old.size());
  const std::string patch =
      test::compressedPatch({{oldSize, zeros, 0}}, std::string(old.size(), '\0'),
                            std::string(static_cast<std::size_t>(zeros), '\0'), oldSize + zeros)
          .build();
  const std::string current = old + std::string(static_cast<std::size_t>(zeros), '\0');
  Json entry = publishDownload(name, current, test::bzip2Compress(current));
  const std::string patchName = "patches/" + name + ".1.patch";
  const std::string compressedPatch = test::bzip2Compress(patch);
  fs::create_directories(tree_.downloadPath(patchName).parent_path());
  test::writeFile(tree_.downloadPath(patchName), compressedPatch);
  const std::map<std::string, PatchDescriptor> patches = {
      {test::ContentTree::sha1(old),
       {{"filename", patchName + ".bz2"},
        {"patchHash", test::ContentTree::sha1(patch)},
        {"compPatchHash", test::ContentTree::sha1(compressedPatch)}}}};
  game_.write(name, old);
  const test::TempDir partials("fzw-partials-");
  test::RecordingOwner owner({mirror(), secondMirror()}, std::nullopt, partials.path());
  // 16 MiB of room: the new content passes it after a quarter.
  owner.setDiskReserve(DiskReserve{fs::space(game_.path()).available - 16 * kMiB});
  ManagedFile file(owner, name, game_.path(), entry["hash"].get<std::string>(),
                   entry["compHash"].get<std::string>(), entry["dl"].get<std::string>(), patches);

  expectStoppedByReserve(file, "the patch was applied");

  EXPECT_TRUE(installed(name) == old);
  EXPECT_TRUE(fzwFilesIn(game_.path()).empty());
  EXPECT_EQ(owner.mirrorSnapshot(), (std::vector<std::string>{mirror(), secondMirror()}));
  EXPECT_EQ(fileRequests(), std::vector<std::string>{"/mirror/" + patchName + ".bz2"});
}

}  // namespace
}  // namespace fzw

int main(int argc, char** argv) {
  fzw::namespaceProblem = fzw::test::enterPrivateMountNamespace();
  ::testing::InitGoogleTest(&argc, argv);
  return RUN_ALL_TESTS();
}
