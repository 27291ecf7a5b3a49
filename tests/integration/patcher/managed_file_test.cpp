#include "patcher/managed_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "codec/bzip2_error.h"
#include "integration/patcher/file_read_watch.h"
#include "integration/patcher/mirror_fixture.h"
#include "integration/patcher/recording_owner.h"
#include "integration/patcher/staged_files.h"
#include "net/transport_error.h"
#include "patcher/hash_mismatch_exception.h"
#include "patcher/known_directories.h"
#include "unit/codec/bsdiff_patch_builder.h"
#include "unit/codec/bzip2_test_data.h"

namespace fzw {
namespace {

namespace fs = std::filesystem;
using test::fzwFilesIn;
using namespace std::chrono_literals;
using test::bzip2Compress;
using test::ContentTree;
using test::mixedBytes;
using test::RecordingOwner;
using test::TlsTestConnection;
using Json = ContentTree::Json;

constexpr const char* kName = "data/maps/gloamburg.pak";

std::map<std::string, PatchDescriptor> patchesOf(const Json& entry) {
  std::map<std::string, PatchDescriptor> patches;
  for (const auto& [oldHash, descriptor] : entry["patches"].items()) {
    for (const auto& [key, value] : descriptor.items()) {
      patches[oldHash][key] = value.get<std::string>();
    }
  }
  return patches;
}

// A mirror on the TLS test server that answers HEAD with the real size but cuts every GET off
// half-way.
std::function<void(TlsTestConnection&)> cutsDownloadsInHalf(std::string body) {
  return [body](TlsTestConnection& c) {
    while (auto request = c.readRequest(5s)) {
      const std::string head =
          "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n";
      if (request->method == "HEAD") {
        c.send(head);
        continue;
      }
      c.send(head + body.substr(0, body.size() / 2));
      c.abort();
      return;
    }
  };
}

class ManagedFileTest : public test::MirrorFixture, public ::testing::Test {
 protected:
  ManagedFileTest() : current_(mixedBytes(300000, 11)), old_(mixedBytes(280000, 12)) {
    old_.replace(1000, current_.size() / 2, current_.substr(0, current_.size() / 2));
    entry_ = tree_.publish(kName, current_);
    tree_.addPatch(entry_, kName, old_, current_);
  }

  std::unique_ptr<ManagedFile> makeFile(RecordingOwner& owner) const {
    return std::make_unique<ManagedFile>(
        owner, kName, game_.path(), entry_["hash"].get<std::string>(),
        entry_["compHash"].get<std::string>(), entry_["dl"].get<std::string>(), patchesOf(entry_));
  }

  std::vector<std::string> fileLog() const {
    return log_.messages(std::string("ManagedFile.") + kName);
  }
  fs::path target() const { return game_ / kName; }
  std::string downloadUri() const { return std::string("/mirror/") + kName + ".bz2"; }
  std::string patchUri() const {
    return "/mirror/" + entry_["patches"][ContentTree::sha1(old_)]["filename"].get<std::string>();
  }
  std::uint64_t downloadSize() const { return fs::file_size(tree_.downloadPath(kName)); }

  std::string current_;
  std::string old_;
  Json entry_;
};

// Each branch of update that ends with the right file, with the log lines it writes and the
// transfers it makes.
TEST_F(ManagedFileTest, UpdateTakesTheBranchTheFileOnDiskCallsFor) {
  struct Case {
    const char* what;
    std::optional<std::string> onDisk;
    std::vector<std::string> log;
    std::vector<std::string> transfers;
    std::uint64_t downloaded;
  };
  const std::vector<Case> cases = {
      {"up to date", current_, {"Requesting HEAD...", "File is up to date."}, {}, downloadSize()},
      {"missing, although patches exist",
       std::nullopt,
       {"Requesting HEAD...", "File did not exist, downloading fresh...", "Downloaded fresh."},
       {downloadUri()},
       downloadSize()},
      {"old release with a patch",
       old_,
       {"Requesting HEAD...", "Patch located! Patching...", "Patched file."},
       {patchUri()},
       downloadSize()},
      {"unknown content, no patch",
       std::string("not a release at all"),
       {"Requesting HEAD...", "No patch found! Downloading fresh...", "Downloaded fresh."},
       {downloadUri()},
       downloadSize()},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(game_.path() / "data");
    if (c.onDisk) game_.write(kName, *c.onDisk);
    const std::size_t logBefore = fileLog().size();
    const std::size_t getsBefore = nginxRequests("GET").size();
    RecordingOwner owner({mirror()});
    auto file = makeFile(owner);
    file->update();

    EXPECT_EQ(test::readFile(target()), current_);
    const auto log = fileLog();
    EXPECT_EQ(std::vector<std::string>(log.begin() + logBefore, log.end()), c.log);
    const auto gets = nginxRequests("GET");
    EXPECT_EQ(std::vector<std::string>(gets.begin() + getsBefore, gets.end()), c.transfers);
    EXPECT_EQ(file->size(), downloadSize());
    // Up to date and patched files count as their whole size; a download counts its bytes.
    EXPECT_EQ(file->downloaded(), c.downloaded);
    EXPECT_TRUE(fzwFilesIn(game_.path()).empty());
  }
}

TEST_F(ManagedFileTest, APatchWithTheWrongDigestFallsBackToTheWholeFile) {
  // The patch on the mirror is not the one the manifest describes.
  const std::string patchFile = entry_["patches"][ContentTree::sha1(old_)]["filename"];
  test::writeFile(content_ / "mirror" / patchFile, bzip2Compress("some other patch"));
  game_.write(kName, old_);
  RecordingOwner owner({mirror()});
  auto file = makeFile(owner);
  file->update();

  EXPECT_EQ(test::readFile(target()), current_);
  const std::string expected = entry_["patches"][ContentTree::sha1(old_)]["patchHash"];
  EXPECT_TRUE(log_.contains(LogLevel::Warning, std::string("ManagedFile.") + kName,
                            "Patch hash mismatch, expected " + expected + ", got " +
                                ContentTree::sha1("some other patch")));
  const auto log = fileLog();
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "Patching failed! Downloading fresh...");
  EXPECT_EQ(nginxRequests("GET"), (std::vector<std::string>{patchUri(), downloadUri()}));
}

TEST_F(ManagedFileTest, APatchThatGivesTheWrongResultFallsBackToTheWholeFile) {
  // A genuine patch, but made from another old release than the one it is listed for.
  Json other = tree_.publish("other", current_);
  const std::string otherOld = mixedBytes(250000, 99);
  tree_.addPatch(other, "other", otherOld, current_);
  entry_["patches"] = {{ContentTree::sha1(old_), other["patches"][ContentTree::sha1(otherOld)]}};
  game_.write(kName, old_);
  RecordingOwner owner({mirror()});
  auto file = makeFile(owner);
  file->update();

  EXPECT_EQ(test::readFile(target()), current_);
  const auto warnings = log_.atLevel(LogLevel::Warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].message.rfind(
                "Hash mismatch, expected " + ContentTree::sha1(current_) + ", got ", 0),
            0u);
  EXPECT_EQ(fileLog().back(), "Patching failed! Downloading fresh...");
}

// Patches the manifest names (their digest matches) that are hostile: each counts as a wrong
// patch, so the whole file is downloaded, and nothing is left staged.
TEST_F(ManagedFileTest, AHostilePatchFallsBackToTheWholeFile) {
  const std::int64_t petabyte = std::int64_t{1} << 50;
  const std::vector<std::pair<const char*, std::string>> patches = {
      {"declares more new content than the disk holds",
       test::compressedPatch({{4, 0, 0}}, "abcd", "", petabyte).build()},
      {"runs past its declared end",
       test::compressedPatch({{9, 0, 0}}, "abcdefghi", "", 4).build()},
      {"not a patch at all", "BSDIFF40 but nothing after"},
  };
  const std::string patchFile = entry_["patches"][ContentTree::sha1(old_)]["filename"];
  for (const auto& [what, patch] : patches) {
    SCOPED_TRACE(what);
    test::writeFile(content_ / "mirror" / patchFile, bzip2Compress(patch));
    entry_["patches"][ContentTree::sha1(old_)]["patchHash"] = ContentTree::sha1(patch);
    game_.write(kName, old_);
    RecordingOwner owner({mirror()});
    auto file = makeFile(owner);
    EXPECT_NO_THROW(file->update());
    EXPECT_EQ(test::readFile(target()), current_);
    EXPECT_EQ(fileLog().back(), "Patching failed! Downloading fresh...");
    EXPECT_TRUE(fzwFilesIn(game_.path()).empty());
  }
}

// A patch body that is not bzip2 at all is no patch: the whole file is downloaded instead.
TEST_F(ManagedFileTest, APatchBodyThatIsNotBzip2FallsBackToTheWholeFile) {
  const std::string patchFile = entry_["patches"][ContentTree::sha1(old_)]["filename"];
  test::writeFile(content_ / "mirror" / patchFile, "plain text, not a bzip2 stream");
  game_.write(kName, old_);
  RecordingOwner owner({mirror()});
  auto file = makeFile(owner);
  file->update();

  EXPECT_EQ(test::readFile(target()), current_);
  EXPECT_EQ(fileLog().back(), "Patching failed! Downloading fresh...");
  EXPECT_EQ(owner.mirrorSnapshot(), std::vector<std::string>{mirror()});
  EXPECT_TRUE(fzwFilesIn(game_.path()).empty());
}

// A wrong copy is that mirror's fault for that file: the next mirror is asked, and the first
// stays listed for the other files.
TEST_F(ManagedFileTest, AWholeFileWithTheWrongDigestIsTakenFromTheNextMirror) {
  tree_.overwriteDownload(kName, bzip2Compress("tampered bytes"));
  faulty_.setCannedResponse(downloadUri(), {200, {}, bzip2Compress(current_)});
  RecordingOwner owner({mirror(), faultyMirror()});
  auto file = makeFile(owner);
  file->update();

  EXPECT_EQ(test::readFile(target()), current_);
  EXPECT_TRUE(log_.contains(LogLevel::Warning, std::string("ManagedFile.") + kName,
                            "Hash mismatch, expected " + ContentTree::sha1(current_) + ", got " +
                                ContentTree::sha1("tampered bytes")));
  std::size_t gets = 0;
  for (const auto& request : faulty_.requests()) gets += request.method == "GET";
  EXPECT_EQ(gets, 1u);
  EXPECT_EQ(owner.mirrorSnapshot().size(), 2u);
  EXPECT_TRUE(fzwFilesIn(game_.path()).empty());
}

TEST_F(ManagedFileTest, ABodyThatIsNotBzip2FailsTheUpdateAndKeepsTheMirror) {
  tree_.overwriteDownload(kName, "plain text, not a bzip2 stream");
  RecordingOwner owner({mirror()});
  auto file = makeFile(owner);
  EXPECT_THROW(file->update(), Bzip2Error);
  EXPECT_FALSE(fs::exists(target()));
  EXPECT_EQ(owner.mirrorSnapshot(), std::vector<std::string>{mirror()});
}

// A cut body is that transfer's failure, not the mirror's: the next mirror delivers, and the one
// that cut stays listed for the other files.
TEST_F(ManagedFileTest, AMirrorCutOffMidwayStaysListedAndTheNextOneDelivers) {
  faulty_.setHandler(cutsDownloadsInHalf(test::readFile(tree_.downloadPath(kName))));
  RecordingOwner owner({faultyMirror(), mirror()});
  auto file = makeFile(owner);
  file->update();

  EXPECT_EQ(test::readFile(target()), current_);
  EXPECT_EQ(owner.mirrorSnapshot(), (std::vector<std::string>{faultyMirror(), mirror()}));
  EXPECT_FALSE(log_.contains(LogLevel::Error, std::string("ManagedFile.") + kName,
                             "Mirror " + faultyMirror() + " failed integrity checks, removing..."));
  // Both attempts count: half the file from the first mirror, all of it from the second.
  EXPECT_EQ(file->downloaded(), downloadSize() / 2 + downloadSize());
  EXPECT_GT(file->downloaded(), file->size());
}

TEST_F(ManagedFileTest, WhenEveryMirrorFailsTheUpdateFailsInsteadOfCountingAsDone) {
  faulty_.setHandler(cutsDownloadsInHalf(test::readFile(tree_.downloadPath(kName))));
  RecordingOwner owner({faultyMirror()});
  auto file = makeFile(owner);
  EXPECT_THROW(file->update(), std::runtime_error);

  EXPECT_FALSE(fs::exists(target()));
  // Asked three times in all, then given up for this file; it still serves the others.
  EXPECT_EQ(faulty_.requests().size(), 1u + 3u);  // the HEAD request and three GETs
  EXPECT_EQ(owner.mirrorSnapshot(), std::vector<std::string>{faultyMirror()});
  const auto log = fileLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Downloaded fresh."), 0);
  // With no mirror left, a later file fails at once instead of reporting success.
  owner.removeMirror(faultyMirror());
  auto another = makeFile(owner);
  EXPECT_THROW(another->update(), std::runtime_error);
}

// A patch whose transfer is cut is asked of the next mirror, as a whole download would be; no
// mirror is dropped for it, and the whole file is not needed.
TEST_F(ManagedFileTest, ATransportFailureDuringAPatchTakesThePatchFromTheNextMirror) {
  faulty_.setHandler(cutsDownloadsInHalf(test::readFile(tree_.downloadPath(kName))));
  game_.write(kName, old_);
  RecordingOwner owner({faultyMirror(), mirror()});
  auto file = makeFile(owner);
  file->update();

  EXPECT_EQ(test::readFile(target()), current_);
  const auto log = fileLog();
  EXPECT_EQ(std::count(log.begin(), log.end(), "Patched file."), 1);
  EXPECT_EQ(std::count(log.begin(), log.end(), "Patching failed! Downloading fresh..."), 0);
  EXPECT_EQ(nginxRequests("GET"), std::vector<std::string>{patchUri()});
  EXPECT_EQ(owner.mirrorSnapshot(), (std::vector<std::string>{faultyMirror(), mirror()}));
}

// When no mirror delivers the patch, the whole file is asked for, so the file is not left old.
TEST_F(ManagedFileTest, APatchNoMirrorHasFallsBackToTheWholeFile) {
  fs::remove(content_ / "mirror" /
             entry_["patches"][ContentTree::sha1(old_)]["filename"].get<std::string>());
  game_.write(kName, old_);
  RecordingOwner owner({mirror()});
  auto file = makeFile(owner);
  file->update();

  EXPECT_EQ(test::readFile(target()), current_);
  EXPECT_EQ(fileLog().back(), "Patching failed! Downloading fresh...");
  EXPECT_EQ(nginxRequests("GET"), (std::vector<std::string>{patchUri(), downloadUri()}));
  EXPECT_EQ(owner.mirrorSnapshot(), std::vector<std::string>{mirror()});
}

TEST_F(ManagedFileTest, TwoWorkingMirrorsTransferEachFileOnce) {
  game_.write(kName, old_);
  RecordingOwner owner({mirror(), secondMirror()});
  auto patched = makeFile(owner);
  patched->update();
  Json freshEntry = tree_.publish("data/fresh.bin", "fresh content");
  ManagedFile fresh(owner, "data/fresh.bin", game_.path(), freshEntry["hash"].get<std::string>(),
                    std::nullopt, freshEntry["dl"].get<std::string>());
  fresh.update();

  EXPECT_EQ(test::readFile(target()), current_);
  EXPECT_EQ(test::readFile(game_ / "data/fresh.bin"), "fresh content");
  EXPECT_EQ(nginxRequests("GET"),
            (std::vector<std::string>{patchUri(), "/mirror/data/fresh.bin.bz2"}));
  // The HEAD pass asks both.
  EXPECT_EQ(nginxRequests("HEAD").size(), 4u);
}

TEST_F(ManagedFileTest, TheHeadPassAsksEveryMirrorAndTheLastAnswerSetsTheSize) {
  faulty_.setCannedResponse(downloadUri(), {200, {}, std::string(777, 'x')});
  nginx_.stop();  // the first mirror now refuses connections
  RecordingOwner owner({mirror(), faultyMirror()});
  auto file = makeFile(owner);
  EXPECT_EQ(file->size(), 777u);
  EXPECT_EQ(owner.mirrorSnapshot(), std::vector<std::string>{faultyMirror()});
  EXPECT_TRUE(log_.contains(LogLevel::Error, std::string("ManagedFile.") + kName,
                            "Mirror " + mirror() + " failed integrity checks, removing..."));
}

TEST_F(ManagedFileTest, TheLastMirrorThatAnswersSetsTheSize) {
  faulty_.setCannedResponse(downloadUri(), {200, {}, std::string(777, 'x')});
  RecordingOwner first({mirror(), faultyMirror()});
  EXPECT_EQ(makeFile(first)->size(), 777u);
  RecordingOwner second({faultyMirror(), mirror()});
  EXPECT_EQ(makeFile(second)->size(), downloadSize());
}

TEST_F(ManagedFileTest, AHeadReplyWithoutAUsableContentLengthFailsConstruction) {
  for (const char* header : {"", "Content-Length: 12abc\r\n", "Content-Length: 1.5\r\n"}) {
    SCOPED_TRACE(header);
    faulty_.setHandler([header](TlsTestConnection& c) {
      while (auto request = c.readRequest(5s)) {
        c.send(std::string("HTTP/1.1 200 OK\r\n") + header + "Connection: close\r\n\r\n");
        return;
      }
    });
    RecordingOwner owner({faultyMirror()});
    EXPECT_THROW(makeFile(owner), std::runtime_error);
    EXPECT_EQ(owner.mirrorSnapshot(), std::vector<std::string>{faultyMirror()});
  }
}

TEST_F(ManagedFileTest, SpeedIsReportedPerChunkAndRemovedWhenTheTransferEnds) {
  RecordingOwner owner({mirror()});
  auto file = makeFile(owner);
  file->update();
  const auto speeds = owner.speeds();
  ASSERT_GE(speeds.size(), 2u);  // 300 kB of compressed data arrive in several chunks
  for (const auto& report : speeds) {
    EXPECT_EQ(report.file, kName);
    EXPECT_GE(report.speed, 0.0);
  }
  EXPECT_EQ(owner.removals(), std::vector<std::string>{kName});
}

TEST_F(ManagedFileTest, APatchedFileIsReplacedByRenameAndKeepsItsPermissions) {
  const fs::path file = game_.write(kName, old_);
  ASSERT_EQ(::chmod(file.c_str(), 0750), 0);
  struct stat before {};
  ASSERT_EQ(::stat(file.c_str(), &before), 0);
  RecordingOwner owner({mirror()});
  makeFile(owner)->update();
  struct stat after {};
  ASSERT_EQ(::stat(file.c_str(), &after), 0);
  EXPECT_EQ(test::readFile(file), current_);
  EXPECT_NE(after.st_ino, before.st_ino);  // a new file took the old one's place
  EXPECT_EQ(after.st_mode & 07777, 0750u);
}

// When the temporary folder is on another filesystem, downloads are staged beside their
// target, so that the move into place stays one rename.
TEST_F(ManagedFileTest, DownloadsWorkWhenTheTemporaryFolderIsOnAnotherFilesystem) {
  if (!fs::is_directory("/dev/shm")) GTEST_SKIP() << "no memory filesystem";
  test::TempDir elsewhere("fzw-shm-");
  fs::remove(elsewhere.path());
  const fs::path staging = fs::path("/dev/shm") / elsewhere.path().filename();
  fs::create_directory(staging);
  struct stat shm {};
  struct stat disk {};
  ::stat(staging.c_str(), &shm);
  ::stat(game_.path().c_str(), &disk);
  if (shm.st_dev == disk.st_dev) GTEST_SKIP() << "/dev/shm is on the game folder's filesystem";

  RecordingOwner owner({mirror()}, staging);
  makeFile(owner)->update();
  EXPECT_EQ(test::readFile(target()), current_);

  // A failed download leaves nothing behind in the game folder.
  fs::remove(target());
  tree_.overwriteDownload(kName, bzip2Compress("tampered bytes"));
  EXPECT_THROW(makeFile(owner)->update(), HashMismatchException);
  EXPECT_TRUE(fzwFilesIn(game_.path()).empty());
  EXPECT_TRUE(fzwFilesIn(staging).empty());
  fs::remove_all(staging);
}

// What a failed transfer wrote is not kept: it may be gigabytes decoded from a small body.
TEST_F(ManagedFileTest, AFailedDownloadLeavesNothingInTheStagingFolder) {
  test::TempDir staging("fzw-staging-");
  tree_.overwriteDownload(kName, bzip2Compress("tampered bytes"));
  RecordingOwner owner({mirror()}, staging.path());
  EXPECT_THROW(makeFile(owner)->update(), HashMismatchException);
  EXPECT_TRUE(fzwFilesIn(staging.path()).empty());
}

// The digest on disk is read once while the file keeps the size and last write seen then; a
// file written since (another size, or the same size written later) is read again.
TEST_F(ManagedFileTest, TheDigestOnDiskIsTakenOnceWhileTheFileIsUnchanged) {
  game_.write(kName, "first");
  RecordingOwner owner({mirror()});
  auto file = makeFile(owner);
  const fs::path path = game_ / kName;
  test::FileReadWatch watch(path.parent_path());
  const auto readsOfFile = [&watch, &path] {
    const auto& reads = watch.reads();
    const auto found = reads.find(path.filename().string());
    return found == reads.end() ? 0 : found->second;
  };
  EXPECT_EQ(file->currentHash(), ContentTree::sha1("first"));
  EXPECT_EQ(file->currentHash(), ContentTree::sha1("first"));
  EXPECT_EQ(readsOfFile(), 1);

  game_.write(kName, "second, longer");
  EXPECT_EQ(file->currentHash(), ContentTree::sha1("second, longer"));
  const auto written = fs::last_write_time(path);
  game_.write(kName, "third, samesize");
  fs::last_write_time(path, written + 1s);
  EXPECT_EQ(file->currentHash(), ContentTree::sha1("third, samesize"));
  EXPECT_EQ(readsOfFile(), 3);
  EXPECT_EQ(file->currentHash(true), ContentTree::sha1("third, samesize"));
  EXPECT_EQ(readsOfFile(), 4);
}

TEST_F(ManagedFileTest, APatchDescriptorMissingAKeyIsRefused) {
  game_.write(kName, old_);
  RecordingOwner owner({mirror()});
  auto file = makeFile(owner);
  for (const char* missing : {"filename", "patchHash", "compPatchHash"}) {
    PatchDescriptor descriptor = {{"filename", "x"}, {"patchHash", "y"}, {"compPatchHash", "z"}};
    descriptor.erase(missing);
    try {
      file->doPatch(descriptor);
      ADD_FAILURE() << missing;
    } catch (const std::runtime_error& failure) {
      EXPECT_STREQ(failure.what(),
                   "Patch descriptor is not fully qualified; it has missing parameters");
    }
  }
}

TEST_F(ManagedFileTest, UpdateNeedsALocationAndADigest) {
  RecordingOwner owner({mirror()});
  ManagedFile nowhere(owner, kName, std::nullopt, ContentTree::sha1(current_), std::nullopt,
                      entry_["dl"].get<std::string>());
  EXPECT_THROW(nowhere.update(), std::runtime_error);
  EXPECT_THROW(nowhere.currentHash(), std::runtime_error);
  ManagedFile noDigest(owner, kName, game_.path(), std::string(), std::nullopt,
                       entry_["dl"].get<std::string>());
  EXPECT_THROW(noDigest.update(), std::runtime_error);
}

TEST_F(ManagedFileTest, NamesThatLeaveTheInstallBaseAreRefused) {
  RecordingOwner owner({mirror()});
  for (const char* name : {"/etc/passwd", "../outside.pak", "data/../../outside.pak",
                           "data\\..\\outside.pak", "C:/Windows/evil.dll", "c:evil.dll",
                           "data//x.pak", "data/", "", "./x.pak", "data/./x.pak", ".."}) {
    EXPECT_THROW(ManagedFile(owner, name, game_.path(), "0"), std::invalid_argument) << name;
  }
  EXPECT_TRUE(nginxRequests("HEAD").empty());  // refused before any request
}

TEST_F(ManagedFileTest, MissingDirectoriesAreCreatedBeforeTheHeadPass) {
  const fs::path base = game_ / "not-yet";
  RecordingOwner owner({mirror()});
  ManagedFile file(owner, "first/second/file.bin", base, "0");
  EXPECT_TRUE(fs::is_directory(base / "first" / "second"));
  EXPECT_FALSE(fs::exists(base / "first" / "second" / "file.bin"));

  game_.write("blocked/first", "a file where a folder should be");
  EXPECT_THROW(ManagedFile(owner, "first/second/file.bin", game_ / "blocked", "0"),
               fs::filesystem_error);
}

TEST_F(ManagedFileTest, FilesOfOneRunAskAboutEachFolderOnce) {
  KnownDirectories known;
  RecordingOwner owner({mirror()});
  owner.shareKnownDirectories(&known);
  ManagedFile first(owner, "maps/east/one.bin", game_.path(), "0");
  // A folder the run already found is taken as found: the second file does not look again.
  fs::remove_all(game_ / "maps" / "east");
  ManagedFile second(owner, "maps/east/two.bin", game_.path(), "0");
  EXPECT_FALSE(fs::exists(game_ / "maps" / "east"));
  // A folder the run has not seen is still looked at, down to a file in its way.
  game_.write("maps/blocked", "a file where a folder should be");
  EXPECT_THROW(ManagedFile(owner, "maps/blocked/three.bin", game_.path(), "0"),
               fs::filesystem_error);
  ManagedFile fourth(owner, "maps/west/four.bin", game_.path(), "0");
  EXPECT_TRUE(fs::is_directory(game_ / "maps" / "west"));
}

}  // namespace
}  // namespace fzw
