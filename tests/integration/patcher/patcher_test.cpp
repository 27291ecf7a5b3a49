#include "patcher/patcher.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "core/texts.h"
#include "integration/patcher/file_read_watch.h"
#include "integration/patcher/mirror_fixture.h"
#include "integration/patcher/patcher_environment.h"
#include "integration/patcher/recording_owner.h"
#include "net/http_client.h"
#include "net/transport_error.h"
#include "patcher/managed_file.h"
#include "patcher/pre_hashing.h"
#include "patcher/progress_tally.h"
#include "unit/codec/bzip2_test_data.h"

namespace fzw {

inline void PrintTo(const LauncherMessage& message, std::ostream* out) {
  *out << describe(message);
}

namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ContentTree;
using test::mixedBytes;
using test::TlsTestServer;
using Json = ContentTree::Json;

LauncherMessage status(const std::string& text) {
  return LauncherMessage::with(LAUNCHER_STATUS, {text});
}

std::vector<LauncherMessage> taken(LauncherToGuiQueue& queue) {
  auto messages = queue.drain();
  return {messages.begin(), messages.end()};
}

const std::vector<LauncherMessage> kStatusTexts = {status(texts::GUI_FetchingMirrors),
                                                   status(texts::GUI_FetchingManifest),
                                                   status(texts::GUI_CheckingForUpdates)};

class PatcherTest : public test::MirrorFixture, public ::testing::Test {
 protected:
  explicit PatcherTest(test::NginxOptions nginx = test::NginxOptions())
      : MirrorFixture(std::move(nginx)) {}
  void useHosts(const std::string& web, const std::string& content, const std::string& download) {
    environment_.use(web, content, download, game_.path().string());
  }
  void useNginxForEverything() {
    useHosts(nginx_.hostPort(), nginx_.hostPort(), nginx_.hostPort());
  }
  std::unique_ptr<Patcher> build(unsigned threads = 2, PatcherOptions options = {2s, 0}) {
    options.maxThreads = threads;
    return std::make_unique<Patcher>(output_, std::move(options));
  }
  // A manifest whose entries all belong to another platform: the run has no files.
  void publishEmptyManifest(const std::vector<std::string>& mirrors) {
    Json manifest = Json::object();
    manifest["FZWEngine.exe"] = {{"only", {"win64", "win32"}}};
    tree_.writeManifest(manifest);
    tree_.writeMirrorList(mirrors);
  }

  test::PatcherEnvironment environment_;
  LauncherToGuiQueue output_;
};

// A whole run over a mixed game folder: one file of each kind, a file for another platform
// (only its "only" is read), and a dead mirror listed first.
TEST_F(PatcherTest, ARunBringsEveryFileOfThisPlatformUpToDate) {
  const std::string engine = mixedBytes(120000, 1);
  const std::string newPak = mixedBytes(400000, 2);
  std::string oldPak = newPak;
  oldPak.replace(5000, 3000, mixedBytes(3000, 3));
  const std::string zeta = "zeta release notes";
  const std::string other = mixedBytes(90000, 4);

  Json manifest = Json::object();
  manifest["bin/FZWEngine"] = tree_.publish("bin/FZWEngine", engine);
  manifest["zeta.txt"] = tree_.publish("zeta.txt", zeta);
  manifest["FZWEngine.exe"] = {{"only", {"win64"}}};
  manifest["data/b.pak"] = tree_.publish("data/b.pak", newPak);
  tree_.addPatch(manifest["data/b.pak"], "data/b.pak", oldPak, newPak);
  manifest["data/c.pak"] = tree_.publish("data/c.pak", other, {"win32", "linux"});
  manifest["data/c.pak"]["dl"] = nullptr;  // null: the download is named like the file
  tree_.overwriteDownload("data/c.pak", test::readFile(tree_.downloadPath("data/c.pak")));
  fs::copy_file(tree_.downloadPath("data/c.pak"), content_ / "mirror" / "data/c.pak");
  tree_.writeManifest(manifest);
  TlsTestServer dead;
  dead.refuseConnections();
  const std::string deadMirror = dead.url("/mirror/");
  tree_.writeMirrorList({deadMirror, mirror()});
  game_.write("bin/FZWEngine", engine);
  game_.write("data/b.pak", oldPak);
  game_.write("data/c.pak", "something else entirely");
  useNginxForEverything();

  auto patcher = build(3);
  EXPECT_EQ(taken(output_), kStatusTexts);
  std::vector<std::string> names;
  for (const auto& file : patcher->files()) names.push_back(file->name());
  EXPECT_EQ(names,
            (std::vector<std::string>{"bin/FZWEngine", "zeta.txt", "data/b.pak", "data/c.pak"}));
  EXPECT_EQ(patcher->mirrorSnapshot(), std::vector<std::string>{mirror()});
  // A file asked at the mirrors counts by its announced size, one found right by its size on
  // disk.
  std::uint64_t sizes = 0;
  for (const auto& file : patcher->files()) sizes += file->progressSize();
  EXPECT_EQ(patcher->totalSize(), sizes);
  EXPECT_EQ(patcher->files()[0]->progressSize(), engine.size());

  patcher->run();

  EXPECT_EQ(game_.read("bin/FZWEngine"), engine);
  EXPECT_EQ(game_.read("zeta.txt"), zeta);
  EXPECT_EQ(game_.read("data/b.pak"), newPak);
  EXPECT_EQ(game_.read("data/c.pak"), other);
  EXPECT_FALSE(fs::exists(game_ / "FZWEngine.exe"));
  EXPECT_EQ(patcher->filesDone(), 4u);
  const auto messages = taken(output_);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().code, LAUNCHER_PROGRESS);
  EXPECT_EQ(messages.back().textAt(1).rfind("Updated 4 / 4 (", 0), 0u) << describe(messages.back());
  // The dead mirror failed once, in the first HEAD pass, and was never asked again.
  int deadMirrorErrors = 0;
  for (const auto& record : log_.atLevel(LogLevel::Error)) {
    deadMirrorErrors +=
        record.message == "Mirror " + deadMirror + " failed integrity checks, removing...";
  }
  EXPECT_EQ(deadMirrorErrors, 1);
  const auto patcherLog = log_.messages("Patcher");
  ASSERT_GE(patcherLog.size(), 2u);
  EXPECT_EQ(patcherLog[patcherLog.size() - 2], "Running patcher.");
  EXPECT_EQ(patcherLog.back(), "Patching concluded.");
  EXPECT_EQ(patcherLog.front(), "Patcher base configured to " + game_.path().string());
}

// A mirror that offers HTTP/2 gets the run's downloads and patches in HTTP/2, and the files
// come out as they do over HTTP/1.1.
class PatcherOverHttp2Test : public PatcherTest {
 protected:
  PatcherOverHttp2Test() : PatcherTest(http2()) {}
  static test::NginxOptions http2() {
    test::NginxOptions options;
    options.http2 = true;
    return options;
  }
};

TEST_F(PatcherOverHttp2Test, DownloadsAndPatchesComeInHttp2) {
  const std::string engine = mixedBytes(150000, 5);
  const std::string newPak = mixedBytes(300000, 6);
  std::string oldPak = newPak;
  oldPak.replace(1000, 2000, mixedBytes(2000, 7));
  Json manifest = Json::object();
  manifest["bin/FZWEngine"] = tree_.publish("bin/FZWEngine", engine);
  manifest["data/b.pak"] = tree_.publish("data/b.pak", newPak);
  tree_.addPatch(manifest["data/b.pak"], "data/b.pak", oldPak, newPak);
  tree_.writeManifest(manifest);
  tree_.writeMirrorList({mirror()});
  game_.write("data/b.pak", oldPak);
  useNginxForEverything();

  auto patcher = build(2);
  patcher->run();

  EXPECT_EQ(game_.read("bin/FZWEngine"), engine);
  EXPECT_EQ(game_.read("data/b.pak"), newPak);
  EXPECT_EQ(patcher->filesDone(), 2u);
  nginxRequests("GET");  // waits until nginx has logged every request of the run
  std::vector<std::string> transfers;
  for (const auto& entry : nginx_.accessLog()) {
    if (entry.method != "GET" || entry.uri.rfind("/mirror/", 0) != 0) continue;
    transfers.push_back(entry.uri);
    EXPECT_EQ(entry.protocol, "HTTP/2.0") << entry.uri;
  }
  EXPECT_EQ(transfers.size(), 2u);  // the engine's download and b.pak's patch
}

// Each per-file report first throws away whatever waits in the queue, so with one worker the
// queue ends with exactly the last report.
TEST_F(PatcherTest, EachFinishedFileDrainsTheQueueBeforeItsReport) {
  Json manifest = Json::object();
  for (const char* name : {"a.bin", "b.bin", "c.bin"}) {
    manifest[name] = tree_.publish(name, mixedBytes(50000, name[0]));
  }
  tree_.writeManifest(manifest);
  tree_.writeMirrorList({mirror()});
  useNginxForEverything();
  auto patcher = build(1);
  output_.put(LauncherMessage::with(LAUNCHER_STATUS, {std::string("stale status")}));
  output_.put(LauncherMessage::bare(LAUNCHER_EXIT));

  patcher->run();

  // The backlog goes, except the newest status text, which the window must still show.
  const auto messages = taken(output_);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0], LauncherMessage::with(LAUNCHER_STATUS, {std::string("stale status")}));
  EXPECT_EQ(messages[1],
            LauncherMessage::with(LAUNCHER_PROGRESS,
                                  {std::int64_t{100}, std::string("Updated 3 / 3 (0.0 MiB/s)")}));
}

TEST_F(PatcherTest, AFileThatFailsIsLoggedAndNotCountedWhileTheRunGoesOn) {
  Json manifest = Json::object();
  manifest["good.bin"] = tree_.publish("good.bin", "good content");
  manifest["broken.bin"] = tree_.publish("broken.bin", "broken content");
  tree_.overwriteDownload("broken.bin", "<html>this is no bzip2</html>");
  tree_.writeManifest(manifest);
  tree_.writeMirrorList({mirror()});
  useNginxForEverything();
  auto patcher = build(1);
  patcher->run();

  EXPECT_EQ(game_.read("good.bin"), "good content");
  EXPECT_FALSE(fs::exists(game_ / "broken.bin"));
  EXPECT_EQ(patcher->filesDone(), 1u);
  const auto messages = taken(output_);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().textAt(1), "Updated 1 / 2 (0.0 MiB/s)");
  bool logged = false;
  for (const auto& record : log_.atLevel(LogLevel::Error)) {
    logged = logged ||
             (record.name == "Patcher" && record.message.find("broken.bin") != std::string::npos &&
              record.trace.find("not a bzip2 stream") != std::string::npos);
  }
  EXPECT_TRUE(logged);
}

TEST_F(PatcherTest, ARunWithNoFilesForThisPlatformPostsNoProgress) {
  publishEmptyManifest({mirror()});
  useNginxForEverything();
  auto patcher = build();
  EXPECT_TRUE(patcher->files().empty());
  EXPECT_EQ(taken(output_), kStatusTexts);
  patcher->run();
  EXPECT_TRUE(taken(output_).empty());
  EXPECT_EQ(log_.messages("Patcher").back(), "Patching concluded.");
}

// The system's temporary folder is shared: what a run that died staged there an hour ago goes
// when the next run starts; what may be another launcher's transfer, and other files, stay.
TEST_F(PatcherTest, AStartRemovesStagedFilesThatARunWhichDiedLeft) {
  test::TempDir systemTemp("fzw-tmpdir-");
  test::ScopedEnv tmpdir("TMPDIR", systemTemp.path().c_str());
  const fs::path left = systemTemp.write("fzw-a1b2c3", "staged by a run that died");
  fs::last_write_time(left, fs::file_time_type::clock::now() - std::chrono::hours(2));
  systemTemp.write("fzw-d4e5f6", "being written by another launcher");
  const fs::path others = systemTemp.write("report.txt", "another program's");
  fs::last_write_time(others, fs::file_time_type::clock::now() - std::chrono::hours(2));
  publishEmptyManifest({mirror()});
  useNginxForEverything();

  auto patcher = build();
  EXPECT_FALSE(fs::exists(left));
  EXPECT_TRUE(fs::exists(systemTemp / "fzw-d4e5f6"));
  EXPECT_TRUE(fs::exists(others));
}

TEST_F(PatcherTest, SpeedReportsAreThrottledAndCombined) {
  Json manifest = Json::object();
  manifest["a.bin"] = tree_.publish("a.bin", "a");
  manifest["b.bin"] = tree_.publish("b.bin", "b");
  tree_.writeManifest(manifest);
  tree_.writeMirrorList({mirror()});
  useNginxForEverything();
  // The throttle reads a clock the test moves by hand, so no report depends on how fast it runs.
  auto now = std::chrono::steady_clock::time_point{} + 1h;
  PatcherOptions options{2s, 0};
  options.clock = [&now] { return now; };
  auto patcher = build(2, std::move(options));
  taken(output_);
  const std::string& a = patcher->files()[0]->name();
  const std::string& b = patcher->files()[1]->name();

  patcher->reportSpeed(a, 4.0);  // the first report of a run always posts
  for (int i = 0; i < 50; ++i) {
    now += 9ms;  // 450 ms in all: still inside the interval
    patcher->reportSpeed(b, 6.0);
  }
  auto messages = taken(output_);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].textAt(1), "Updated 0 / 2 (0.5 MiB/s)");

  now += 49ms;  // 499 ms after the post
  patcher->reportSpeed(b, 6.0);
  EXPECT_TRUE(taken(output_).empty());
  now += 1ms;  // a full interval: the combined speed posts
  patcher->reportSpeed(b, 6.0);
  messages = taken(output_);
  ASSERT_EQ(messages.size(), 1u);
  EXPECT_EQ(messages[0].textAt(1), "Updated 0 / 2 (1.2 MiB/s)");
  now += 100ms;  // the interval starts again at that post
  patcher->reportSpeed(a, 4.0);
  EXPECT_TRUE(taken(output_).empty());

  // The end of a transfer always posts.
  patcher->removeSpeed(a);
  patcher->removeSpeed(a);  // a missing entry is no error
  messages = taken(output_);
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[1].textAt(1), "Updated 0 / 2 (0.8 MiB/s)");
}

// A progress report shows the run's running totals and reads no file's own count, so what a
// finished file costs does not grow with the number of files. Half the files are up to date,
// half are downloaded; one worker makes one report per file plus the transfers' speed reports.
TEST_F(PatcherTest, ProgressReportsReadNoFileOfTheRun) {
  constexpr int kFiles = 30;
  Json manifest = Json::object();
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "f" + std::to_string(i) + ".bin";
    const std::string content = mixedBytes(3000 + 211 * i, 100 + i);
    manifest[name] = tree_.publish(name, content);
    if (i % 2 == 0) game_.write(name, content);
  }
  tree_.writeManifest(manifest);
  tree_.writeMirrorList({mirror()});
  useNginxForEverything();
  auto patcher = build(1);
  ProgressTally& tally = *patcher->progressTally();
  ASSERT_EQ(tally.fileCountReads(), 0u);

  patcher->run();

  EXPECT_EQ(patcher->filesDone(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(tally.fileCountReads(), 0u) << "reports read files' counts";
  const auto messages = taken(output_);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(),
            LauncherMessage::with(LAUNCHER_PROGRESS,
                                  {std::int64_t{100}, std::string("Updated 30 / 30 (0.0 MiB/s)")}));
  // The running total is the sum of the files' counts: the sizes of the up-to-date files and
  // the bytes received for the others.
  std::uint64_t counted = 0;
  for (const auto& file : patcher->files()) counted += file->downloaded();
  EXPECT_EQ(tally.totals().downloaded, counted);
  EXPECT_EQ(counted, patcher->totalSize());
}

// A file whose digest is the manifest's costs no request: with two mirrors, only the files that
// are stale or missing are asked for (HEAD at both mirrors, then one transfer); an up-to-date
// game's login asks for nothing but the mirror list and the manifest. Each file that is right is
// read once (the digest made while the run was built serves its update), and the progress ends
// at 100 % with those files counted by their size on disk.
struct NeedyFiles {
  const char* what;
  std::set<int> stale;    // written with other content
  std::set<int> missing;  // not in the game folder
};

class HashFirstTest : public PatcherTest, public ::testing::WithParamInterface<NeedyFiles> {};

TEST_P(HashFirstTest, OnlyFilesThatNeedWorkCostRequests) {
  const NeedyFiles& needy = GetParam();
  constexpr int kFiles = 8;
  const auto nameOf = [](int i) { return "pack" + std::to_string(i) + ".pak"; };
  Json manifest = Json::object();
  std::uint64_t bytesOnDisk = 0;
  std::vector<std::string> expectedHeads;
  for (int i = 0; i < kFiles; ++i) {
    const std::string content = mixedBytes(20000 + 1000 * i, 40 + i);
    manifest[nameOf(i)] = tree_.publish(nameOf(i), content);
    if (needy.stale.count(i) || needy.missing.count(i)) {
      const std::string download = manifest[nameOf(i)]["dl"];
      expectedHeads.push_back("/mirror/" + download);
      expectedHeads.push_back("/mirror2/" + download);
    }
    if (needy.missing.count(i)) continue;
    game_.write(nameOf(i), needy.stale.count(i) ? mixedBytes(5000, 90 + i) : content);
    if (!needy.stale.count(i)) bytesOnDisk += content.size();
  }
  tree_.writeManifest(manifest);
  tree_.writeMirrorList({mirror(), secondMirror()});
  useNginxForEverything();
  test::FileReadWatch watch(game_.path());

  auto patcher = build(2);
  patcher->run();
  const std::map<std::string, int> reads = watch.reads();

  std::vector<std::string> heads = nginxRequests("HEAD");
  std::sort(heads.begin(), heads.end());
  std::sort(expectedHeads.begin(), expectedHeads.end());
  EXPECT_EQ(heads, expectedHeads);
  // The mirror list, the manifest, and one transfer per file that needs one.
  const std::vector<std::string> gets = nginxRequests("GET");
  EXPECT_EQ(gets.size(), 2 + needy.stale.size() + needy.missing.size());
  ASSERT_GE(gets.size(), 2u);
  EXPECT_EQ(gets[0], "/api/mirrors");
  EXPECT_EQ(gets[1], "/content/patchmanifest.txt");

  EXPECT_EQ(patcher->filesDone(), static_cast<std::size_t>(kFiles));
  std::uint64_t announced = 0;
  for (int i = 0; i < kFiles; ++i) {
    const ManagedFile& file = *patcher->files()[i];
    EXPECT_EQ(ContentTree::sha1(game_.read(nameOf(i))), manifest[nameOf(i)]["hash"]) << i;
    if (needy.stale.count(i) || needy.missing.count(i)) {
      EXPECT_GT(file.size(), 0u) << i;
      announced += file.size();
      continue;
    }
    EXPECT_EQ(log_.messages("ManagedFile." + nameOf(i)),
              std::vector<std::string>{"File is up to date."});
    EXPECT_EQ(reads.count(nameOf(i)) ? reads.at(nameOf(i)) : 0, 1) << nameOf(i);
  }
  EXPECT_EQ(patcher->totalSize(), bytesOnDisk + announced);
  const auto messages = taken(output_);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back(),
            LauncherMessage::with(LAUNCHER_PROGRESS,
                                  {std::int64_t{100}, std::string("Updated 8 / 8 (0.0 MiB/s)")}));
}

INSTANTIATE_TEST_SUITE_P(Games, HashFirstTest,
                         ::testing::Values(NeedyFiles{"UpToDate", {}, {}},
                                           NeedyFiles{"OneStaleOneMissing", {3}, {5}}),
                         [](const auto& info) { return std::string(info.param.what); });

// A file whose digest says it needs work is asked at the mirror at once, while the files after
// it are still being hashed: the hashing of the second file waits until the mirror has seen the
// first file's HEAD request (hashing one file at a time).
TEST_F(PatcherTest, AStaleFilesHeadGoesOutBeforeHashingEnds) {
  const std::string stale = mixedBytes(30000, 51);
  const std::string right = mixedBytes(40000, 52);
  Json manifest = Json::object();
  manifest["a.pak"] = tree_.publish("a.pak", stale);
  manifest["b.pak"] = tree_.publish("b.pak", right);
  tree_.writeManifest(manifest);
  game_.write("a.pak", "an older a.pak");
  game_.write("b.pak", right);
  test::TlsTestServer recording;
  const std::string download = manifest["a.pak"]["dl"];
  recording.setCannedResponse("/mirror/" + download,
                              {200, {}, test::readFile(tree_.downloadPath("a.pak"))});
  trust(recording);
  tree_.writeMirrorList({recording.url("/mirror/")});
  useNginxForEverything();

  std::atomic<bool> headSeenWhileHashing{false};
  PatcherOptions options{20s, 0};
  options.beforeHashing = [&](const ManagedFile& file) {
    if (file.name() == "b.pak") headSeenWhileHashing = recording.waitForRequests(1, 30s);
  };
  auto patcher = build(1, std::move(options));

  EXPECT_TRUE(headSeenWhileHashing) << "no HEAD went out before the last file was hashed";
  const auto requests = recording.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "HEAD");
  EXPECT_EQ(requests[0].target, "/mirror/" + download);
  patcher->run();
  EXPECT_EQ(game_.read("a.pak"), stale);
  EXPECT_EQ(patcher->filesDone(), 2u);
}

// A digest made early in the run stands for the file only while its size and last write are
// those seen then: a file rewritten between the hashing and its update (a game left running, a
// mod tool) is found stale, asked at the mirror and repaired.
TEST_F(PatcherTest, AFileRewrittenAfterItWasHashedIsRepaired) {
  const std::string content = mixedBytes(50000, 61);
  struct Rewrite {
    const char* what;
    std::function<void(const fs::path&)> apply;
  };
  const Rewrite rewrites[] = {
      {"another size", [](const fs::path& path) { test::writeFile(path, "a mod's version"); }},
      {"the same size, a later write",
       [&content](const fs::path& path) {
         const auto before = fs::last_write_time(path);
         test::writeFile(path, mixedBytes(content.size(), 62));
         fs::last_write_time(path, before + 2s);
       }},
  };
  Json manifest = Json::object();
  manifest["a.pak"] = tree_.publish("a.pak", content);
  tree_.writeManifest(manifest);
  tree_.writeMirrorList({mirror()});
  useNginxForEverything();
  for (const Rewrite& rewrite : rewrites) {
    SCOPED_TRACE(rewrite.what);
    game_.write("a.pak", content);
    const std::size_t headsBefore = nginxRequests("HEAD").size();
    auto patcher = build(1);
    ASSERT_EQ(nginxRequests("HEAD").size(), headsBefore) << "the right file was asked for";

    rewrite.apply(game_ / "a.pak");
    patcher->run();

    EXPECT_EQ(ContentTree::sha1(game_.read("a.pak")), ContentTree::sha1(content));
    EXPECT_EQ(patcher->filesDone(), 1u);
    EXPECT_EQ(patcher->filesFailed(), 0u);
    // Its transfer had the mirror's announced size, as every transfer has.
    EXPECT_EQ(nginxRequests("HEAD").size(), headsBefore + 1);
    EXPECT_GT(patcher->files()[0]->size(), 0u);
    patcher->deleteRun();
  }
}

// The hashing ahead on its own, with no HEAD pass holding a processor, so that it runs on a
// machine of one processor too: each file is read once by the pre-hashing, and each update then
// takes that digest instead of reading the file again.
TEST_F(PatcherTest, DigestsMadeAheadAreTakenByTheUpdates) {
  constexpr int kFiles = 4;
  test::RecordingOwner owner({});  // the files are up to date: no mirror is needed
  std::vector<std::unique_ptr<ManagedFile>> files;
  std::vector<ManagedFile*> toHash;
  for (int i = 0; i < kFiles; ++i) {
    const std::string name = "pack" + std::to_string(i) + ".pak";
    const std::string content = mixedBytes(300000 + 1000 * i, 60 + i);
    game_.write(name, content);
    files.push_back(std::make_unique<ManagedFile>(
        owner, name, game_.path(), ContentTree::sha1(content), std::string(), name + ".bz2"));
    toHash.push_back(files.back().get());
  }
  test::FileReadWatch watch(game_.path());
  const auto everyFileReadOnce = [](const std::map<std::string, int>& reads) {
    if (reads.size() != static_cast<std::size_t>(kFiles)) return false;
    for (const auto& entry : reads) {
      if (entry.second != 1) return false;
    }
    return true;
  };

  {
    PreHashing hashing(toHash, 2);
    const bool hashed = watch.waitFor(everyFileReadOnce, 30s);
    hashing.finish();
    ASSERT_TRUE(hashed) << "the files were not hashed ahead";
  }
  for (const auto& file : files) file->update();

  EXPECT_TRUE(everyFileReadOnce(watch.reads())) << "an update read its file again";
  for (const auto& file : files) {
    EXPECT_EQ(log_.messages("ManagedFile." + file->name()),
              (std::vector<std::string>{"Requesting HEAD...", "File is up to date."}));
  }
}

// Which source gives the mirror list, and what happens when one fails.
TEST_F(PatcherTest, TheMirrorListComesFromTheFirstSourceThatAnswers) {
  const std::vector<std::string> fromContentHost = {"https://second-source.example/"};
  publishEmptyManifest(fromContentHost);
  TlsTestServer web;
  web.refuseConnections();
  TlsTestServer download;
  trust(download);
  useHosts(web.hostPort(), nginx_.hostPort(), download.hostPort());
  auto patcher = build();
  EXPECT_EQ(patcher->mirrorSnapshot(), fromContentHost);
  EXPECT_TRUE(download.requests().empty());
  EXPECT_TRUE(log_.contains(LogLevel::Error, "Patcher",
                            "Error fetching from https://" + web.hostPort() + "/api/mirrors"));
}

TEST_F(PatcherTest, ThePatchesFolderOfTheDownloadHostIsTheLastSource) {
  publishEmptyManifest({"https://third-source.example/"});
  TlsTestServer web;
  web.refuseConnections();
  // The content host breaks off the mirror list, but serves the manifest.
  TlsTestServer content([](test::TlsTestConnection& c) {
    while (auto request = c.readRequest(5s)) {
      if (request->path() == "/mirrors.txt") {
        c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n[\"https://cut");
        c.abort();
        return;
      }
      c.sendResponse(200, {}, "{}");
    }
  });
  trust(content);
  useHosts(web.hostPort(), content.hostPort(), nginx_.hostPort());
  auto patcher = build();
  EXPECT_EQ(patcher->mirrorSnapshot(), std::vector<std::string>{"https://third-source.example/"});
  EXPECT_EQ(nginxRequests("GET"), std::vector<std::string>{"/patches/"});
  EXPECT_EQ(log_.atLevel(LogLevel::Error).size(), 2u);
}

TEST_F(PatcherTest, AMirrorListThatIsNotJsonEndsTheRunAtOnce) {
  publishEmptyManifest({mirror()});
  TlsTestServer web;
  web.setCannedResponse("/api/mirrors", {200, {}, "<html>maintenance</html>"});
  trust(web);
  useHosts(web.hostPort(), nginx_.hostPort(), nginx_.hostPort());
  EXPECT_THROW(build(), nlohmann::json::parse_error);
  EXPECT_TRUE(nginxRequests("GET").empty());  // the other sources are not asked
}

TEST_F(PatcherTest, WhenEverySourceFailsTheRunFailsWithTheLastFailure) {
  TlsTestServer web, content, download;
  for (TlsTestServer* server : {&web, &content, &download}) server->refuseConnections();
  useHosts(web.hostPort(), content.hostPort(), download.hostPort());
  try {
    build();
    ADD_FAILURE() << "the run was built";
  } catch (const TransportError& failure) {
    EXPECT_EQ(failure.url(), "https://" + download.hostPort() + "/patches/");
  }
  const auto errors = log_.atLevel(LogLevel::Error);
  ASSERT_EQ(errors.size(), 3u);
  EXPECT_EQ(errors[2].message, "Error fetching from https://" + download.hostPort() + "/patches/");
  EXPECT_TRUE(log_.contains(LogLevel::Warning, "Patcher",
                            "Unable to successfully fetch mirrors from any source"));
}

TEST_F(PatcherTest, ABrokenManifestFailsTheRun) {
  tree_.writeMirrorList({mirror()});
  const auto entryWithout = [](const char* member) {
    Json entry = {{"only", {"linux"}},
                  {"hash", "0"},
                  {"dl", nullptr},
                  {"compHash", "0"},
                  {"patches", Json::object()}};
    entry.erase(member);
    return Json{{"data/x.pak", entry}}.dump();
  };
  const struct {
    std::string manifest;
    const char* failureMentions;
  } cases[] = {
      {entryWithout("only"), "lacks \"only\""},
      {entryWithout("hash"), "lacks \"hash\""},
      {entryWithout("dl"), "lacks \"dl\""},
      {entryWithout("compHash"), "lacks \"compHash\""},
      {entryWithout("patches"), "lacks \"patches\""},
      {"[]", "not a JSON object"},
      {R"({"data/x.pak": "hello"})", "is not an object"},
      {R"({"x": {"only": ["linux"], "hash": "0", "dl": 5, "compHash": "", "patches": {}}})",
       "\"dl\" that is not text"},
      {R"({"../x": {"only": ["linux"], "hash": "0", "dl": null, "compHash": "", "patches": {}}})",
       "does not lie below the install base"},
  };
  useNginxForEverything();
  fs::create_directories(content_ / "content");
  for (const auto& c : cases) {
    test::writeFile(content_ / "content" / "patchmanifest.txt", c.manifest);
    try {
      build();
      ADD_FAILURE() << c.manifest;
    } catch (const std::exception& failure) {
      EXPECT_NE(std::string(failure.what()).find(c.failureMentions), std::string::npos)
          << failure.what();
    }
  }
  test::writeFile(content_ / "content" / "patchmanifest.txt", "{ not json");
  EXPECT_THROW(build(), nlohmann::json::parse_error);
}

// A member of the wrong type in one entry costs only that file; the others are brought up to
// date in the same run.
TEST_F(PatcherTest, ATypeSlipInOneEntryCostsOnlyThatFile) {
  const std::string newPak = mixedBytes(200000, 7);
  std::string oldPak = newPak;
  oldPak.replace(1000, 2000, mixedBytes(2000, 8));
  Json manifest = Json::object();
  manifest["good.bin"] = tree_.publish("good.bin", "good content");
  // No usable digest: the update of this file alone fails, before anything is downloaded.
  for (const auto& [name, hash] : std::vector<std::pair<std::string, Json>>{
           {"null-hash.bin", nullptr}, {"empty-hash.bin", ""}, {"number-hash.bin", 40}}) {
    manifest[name] = tree_.publish(name, "content of " + name);
    manifest[name]["hash"] = hash;
  }
  // A compressed digest that is not text is never needed.
  manifest["comp.bin"] = tree_.publish("comp.bin", "comp content");
  manifest["comp.bin"]["compHash"] = Json::array({"x"});
  // Unusable patches: the files are downloaded whole instead.
  struct BrokenPatch {
    const char* name;
    std::function<void(Json& descriptor)> spoil;
  };
  const BrokenPatch brokenPatches[] = {
      {"patch-hash-number.pak", [](Json& d) { d["patchHash"] = 12; }},
      {"filename-null.pak", [](Json& d) { d["filename"] = nullptr; }},
      {"comp-patch-hash-list.pak", [](Json& d) { d["compPatchHash"] = Json::array(); }},
      {"descriptor-text.pak", [](Json& d) { d = "not a descriptor"; }},
  };
  for (const auto& broken : brokenPatches) {
    manifest[broken.name] = tree_.publish(broken.name, newPak);
    tree_.addPatch(manifest[broken.name], broken.name, oldPak, newPak);
    for (auto& [oldHash, descriptor] : manifest[broken.name]["patches"].items()) {
      broken.spoil(descriptor);
    }
    game_.write(broken.name, oldPak);
  }
  manifest["patches-list.pak"] = tree_.publish("patches-list.pak", newPak);
  manifest["patches-list.pak"]["patches"] = Json::array({"x"});
  game_.write("patches-list.pak", oldPak);
  tree_.writeManifest(manifest);
  tree_.writeMirrorList({mirror()});
  useNginxForEverything();

  auto patcher = build(2);
  ASSERT_EQ(patcher->files().size(), 10u);
  patcher->run();

  EXPECT_EQ(game_.read("good.bin"), "good content");
  EXPECT_EQ(game_.read("comp.bin"), "comp content");
  for (const char* name : {"null-hash.bin", "empty-hash.bin", "number-hash.bin"}) {
    EXPECT_FALSE(fs::exists(game_ / name)) << name;
  }
  for (const char* name : {"patch-hash-number.pak", "filename-null.pak", "comp-patch-hash-list.pak",
                           "descriptor-text.pak", "patches-list.pak"}) {
    EXPECT_EQ(game_.read(name), newPak) << name;
    EXPECT_TRUE(log_.contains(LogLevel::Info, std::string("ManagedFile.") + name,
                              "No patch found! Downloading fresh..."))
        << name;
  }
  EXPECT_EQ(patcher->filesDone(), 7u);
  const auto messages = taken(output_);
  ASSERT_FALSE(messages.empty());
  EXPECT_EQ(messages.back().textAt(1).rfind("Updated 7 / 10 (", 0), 0u)
      << describe(messages.back());
}

TEST_F(PatcherTest, AManifestThatCannotBeFetchedFailsTheRun) {
  TlsTestServer content;
  content.setCannedResponse("/mirrors.txt", {200, {}, R"(["https://m.example/"])"});
  TlsTestServer web;
  web.setCannedResponse("/api/mirrors", {200, {}, R"(["https://m.example/"])"});
  content.refuseConnections();
  trust(web);
  useHosts(web.hostPort(), content.hostPort(), web.hostPort());
  EXPECT_THROW(build(), TransportError);
  EXPECT_TRUE(log_.contains(LogLevel::Error, "Patcher", "Error loading patch manifest"));
}

TEST_F(PatcherTest, OutsideWindowsThereIsNoStagingFolderAndDeleteClosesTheClient) {
  publishEmptyManifest({mirror()});
  useNginxForEverything();
  auto patcher = build();
  EXPECT_FALSE(patcher->tempdir().has_value());
  patcher->deleteRun();
  EXPECT_THROW(patcher->client().get(nginx_.url("/mirrors.txt")), TransportError);
  EXPECT_TRUE(fs::exists(game_.path()));
}

}  // namespace
}  // namespace fzw
