// Whole downloads that go on after a cut, and the bounds on what a mirror may send.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "integration/patcher/mirror_fixture.h"
#include "integration/patcher/recording_owner.h"
#include "integration/patcher/staged_files.h"
#include "patcher/managed_file.h"
#include "patcher/transfer_bounds.h"
#include "support/range_mirror.h"
#include "unit/codec/bzip2_test_data.h"

namespace fzw {
namespace {

namespace fs = std::filesystem;
using test::fzwFilesIn;
using namespace std::chrono_literals;
using test::ContentTree;
using test::RangeAnswer;
using test::RangeMirror;
using test::RangeMirrorRule;
using test::RecordingOwner;
using Json = ContentTree::Json;

constexpr const char* kName = "data/sounds/bells.ogg";

class DownloadResumeTest : public test::MirrorFixture, public ::testing::Test {
 protected:
  DownloadResumeTest()
      : current_(test::mixedBytes(600000, 21)),
        entry_(tree_.publish(kName, current_)),
        cutting_(content_.path() / "mirror"),
        resuming_(content_.path() / "mirror") {
    trust(cutting_.server());
    trust(resuming_.server());
  }

  std::unique_ptr<ManagedFile> makeFile(RecordingOwner& owner,
                                        std::map<std::string, PatchDescriptor> patches = {}) {
    return std::make_unique<ManagedFile>(
        owner, kName, game_.path(), entry_["hash"].get<std::string>(),
        entry_["compHash"].get<std::string>(), dl(), std::move(patches));
  }
  // An owner whose partials outlive it, as they outlive a patch run.
  std::unique_ptr<RecordingOwner> owner(std::vector<std::string> mirrors) {
    return std::make_unique<RecordingOwner>(std::move(mirrors), staging_.path(), partials());
  }

  std::string dl() const { return entry_["dl"].get<std::string>(); }
  std::uint64_t downloadSize() const { return fs::file_size(tree_.downloadPath(kName)); }
  std::uint64_t cutOffset() const { return downloadSize() * 6 / 10; }
  fs::path partials() const { return partialsRoot_.path() / ".partial"; }
  std::vector<fs::path> partialFiles() const {
    std::vector<fs::path> found;
    if (!fs::is_directory(partials())) return found;
    for (const auto& item : fs::directory_iterator(partials())) found.push_back(item.path());
    return found;
  }
  // Named after the compressed file's digest, the download name and the file's name.
  fs::path heldPartial() const {
    const std::string key = entry_["compHash"].get<std::string>() + '\0' + dl() + '\0' + kName;
    return partials() / (ContentTree::sha1(key) + ".part");
  }
  std::string installed() const { return test::readFile(game_.path() / kName); }

  // Leaves the first cutOffset() bytes of the download as a partial, as a run that was cut off.
  void leavePartialFromAnEarlierRun() {
    cutting_.setRule(dl(), {cutOffset()});
    auto first = owner({cutting_.url()});
    EXPECT_THROW(makeFile(*first)->update(), std::runtime_error);
    ASSERT_TRUE(fs::exists(heldPartial()));
    EXPECT_EQ(fs::file_size(heldPartial()), cutOffset());
    fs::remove_all(staging_.path());  // the run's staging folder goes with the run
    fs::create_directory(staging_.path());
  }

  std::string rangeFromCut() const { return "bytes=" + std::to_string(cutOffset()) + "-"; }

  std::string current_;
  Json entry_;
  test::TempDir staging_{"fzw-staging-"};
  test::TempDir partialsRoot_{"fzw-partials-"};
  RangeMirror cutting_;
  RangeMirror resuming_;
};

TEST_F(DownloadResumeTest, ACutDownloadGoesOnFromTheNextMirror) {
  cutting_.setRule(dl(), {cutOffset()});
  auto run = owner({cutting_.url(), resuming_.url()});
  auto file = makeFile(*run);
  file->update();

  EXPECT_EQ(installed(), current_);
  EXPECT_EQ(resuming_.rangesAsked(dl()), std::vector<std::string>{rangeFromCut()});
  EXPECT_EQ(resuming_.bodyBytesSent(), downloadSize() - cutOffset());
  // The mirror that cut the transfer was reached: it stays for the other files.
  EXPECT_EQ(run->mirrorSnapshot(), (std::vector<std::string>{cutting_.url(), resuming_.url()}));
  EXPECT_TRUE(partialFiles().empty()) << "a used partial is removed";
  EXPECT_TRUE(fzwFilesIn(game_.path()).empty());
}

// The next run resumes from real nginx; its 206 reply carries nginx's own Content-Range.
TEST_F(DownloadResumeTest, ACutDownloadGoesOnInTheNextRun) {
  leavePartialFromAnEarlierRun();
  const std::size_t getsBefore = nginx_.accessLog().size();
  auto next = owner({mirror()});
  auto file = makeFile(*next);
  file->update();

  EXPECT_EQ(installed(), current_);
  const auto entries = nginx_.waitForAccessLog(getsBefore + 2);
  ASSERT_GE(entries.size(), getsBefore + 2);  // HEAD and GET
  EXPECT_EQ(entries.back().method, "GET");
  EXPECT_EQ(entries.back().status, 206);
  EXPECT_EQ(entries.back().bodyBytesSent, downloadSize() - cutOffset());
  // The bytes kept from the earlier run count toward this run's progress.
  EXPECT_EQ(file->downloaded(), downloadSize());
  EXPECT_TRUE(partialFiles().empty());
}

// A mirror that will not go on where the partial ends costs a whole download, never a wrong file.
TEST_F(DownloadResumeTest, AMirrorThatCannotGoOnStartsFromZero) {
  const struct {
    const char* what;
    RangeAnswer answer;
    std::vector<std::string> ranges;  // the GETs the mirror saw
  } cases[] = {
      {"ignores Range and sends everything", RangeAnswer::Ignore, {rangeFromCut()}},
      {"answers with a wrong Content-Range", RangeAnswer::WrongContentRange, {rangeFromCut(), ""}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(game_.path() / "data");
    leavePartialFromAnEarlierRun();
    RangeMirror mirror(content_.path() / "mirror");
    trust(mirror.server());
    RangeMirrorRule rule;
    rule.range = c.answer;
    mirror.setRule(dl(), rule);
    auto next = owner({mirror.url()});
    makeFile(*next)->update();

    EXPECT_EQ(installed(), current_);
    EXPECT_EQ(mirror.rangesAsked(dl()), c.ranges);
    EXPECT_TRUE(partialFiles().empty());
  }
}

TEST_F(DownloadResumeTest, ADamagedPartialIsDroppedAndTheFileDownloadedWhole) {
  const struct {
    const char* what;
    std::function<std::string(const std::string&)> damage;
  } cases[] = {
      // The decoder notices: bzip2 blocks carry a checksum.
      {"bytes changed in the middle",
       [](std::string held) {
         for (std::size_t i = held.size() / 2; i < held.size() / 2 + 64; ++i) held[i] ^= 0x5a;
         return held;
       }},
      // A valid stream of other bytes: only the file's digest tells.
      {"the start of another file",
       [this](const std::string& held) {
         const std::string other = test::bzip2Compress(test::mixedBytes(current_.size(), 99));
         return other.substr(0, held.size());
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(game_.path() / "data");
    leavePartialFromAnEarlierRun();
    const fs::path held = heldPartial();
    test::writeFile(held, c.damage(test::readFile(held)));
    RangeMirror mirror(content_.path() / "mirror");
    trust(mirror.server());
    auto next = owner({mirror.url()});
    makeFile(*next)->update();

    EXPECT_EQ(installed(), current_);
    EXPECT_EQ(mirror.rangesAsked(dl()), (std::vector<std::string>{rangeFromCut(), ""}));
    EXPECT_TRUE(partialFiles().empty());
  }
}

TEST_F(DownloadResumeTest, PartialsBeyondTheBudgetAreTrimmedOldestFirst) {
  fs::create_directories(partials());
  const std::uint64_t budget = transfer_bounds::kPartialsBudget;
  // Sparse files: sizes without the disk space.
  const auto sparse = [&](const std::string& name, std::uint64_t size, int ageMinutes) {
    const fs::path path = partials() / name;
    test::writeFile(path, "");
    fs::resize_file(path, size);
    fs::last_write_time(path, fs::file_time_type::clock::now() - std::chrono::minutes(ageMinutes));
    return path;
  };
  const fs::path oldest = sparse("a.part", budget / 2, 30);
  const fs::path newer = sparse("b.part", budget / 2, 20);
  const fs::path unrelated = sparse("notes.txt", budget, 40);
  leavePartialFromAnEarlierRun();
  EXPECT_FALSE(fs::exists(oldest));
  EXPECT_TRUE(fs::exists(newer));
  EXPECT_TRUE(fs::exists(unrelated)) << "only partials are trimmed";
}

TEST_F(DownloadResumeTest, ABodyLongerThanAnnouncedFailsThatMirrorOnly) {
  RangeMirrorRule longer;
  longer.extraBytes = 2 * 1024 * 1024;
  cutting_.setRule(dl(), longer);
  auto run = owner({cutting_.url(), resuming_.url()});
  makeFile(*run)->update();

  EXPECT_EQ(installed(), current_);
  EXPECT_EQ(run->mirrorSnapshot(), (std::vector<std::string>{cutting_.url(), resuming_.url()}));
  EXPECT_TRUE(logMentions("Mirror " + cutting_.url() + " could not deliver " + dl()));
  EXPECT_TRUE(logMentions("the size the mirrors announced"));
  EXPECT_EQ(resuming_.rangesAsked(dl()), std::vector<std::string>{""}) << "nothing kept to go on";
  EXPECT_TRUE(partialFiles().empty());
}

TEST_F(DownloadResumeTest, ADrippingMirrorCountsAsStalled) {
  RangeMirrorRule drip;
  drip.drip = 50ms;
  cutting_.setRule(dl(), drip);
  // The wait limit (2 s) never passes between two bytes; the rate over a window of 3 s does.
  RecordingOwner run({cutting_.url(), resuming_.url()}, staging_.path(), partials(),
                     HttpClient::MinimumRate{1024, 3s});
  makeFile(run)->update();

  EXPECT_EQ(installed(), current_);
  EXPECT_EQ(run.mirrorSnapshot(), (std::vector<std::string>{cutting_.url(), resuming_.url()}));
  EXPECT_TRUE(logMentions("less than 1024 bytes per second over 3000 ms"));
}

TEST_F(DownloadResumeTest, ARefusedConnectionLeavesNoTemporaryFile) {
  test::TempDir systemTemp("fzw-tmpdir-");
  test::ScopedEnv tmpdir("TMPDIR", systemTemp.path().c_str());
  RecordingOwner run({cutting_.url()});  // no staging folder: the system's is used
  auto file = makeFile(run);
  cutting_.server().refuseConnections();
  EXPECT_THROW(file->update(), std::runtime_error);
  EXPECT_TRUE(logMentions("Mirror " + cutting_.url() + " failed integrity checks, removing..."));
  EXPECT_TRUE(fzwFilesIn(systemTemp.path()).empty());
  EXPECT_TRUE(fzwFilesIn(game_.path()).empty());
}

// A patch that decompresses far beyond its compressed size is refused while it arrives, like a
// patch with the wrong digest: the whole file comes in the same run. Its digest is the one the
// manifest names, so only the bound stops it.
TEST_F(DownloadResumeTest, APatchBombFallsBackToTheWholeFile) {
  const std::string old = test::mixedBytes(200000, 5);
  game_.write(kName, old);
  const std::string zeros(64 * 1024 * 1024, '\0');
  const std::string bomb = test::bzip2Compress(zeros);
  ASSERT_LT(bomb.size(), 4096u);
  test::writeFile(content_.path() / "mirror" / "patches" / "bomb.patch.bz2", bomb);
  std::map<std::string, PatchDescriptor> patches;
  patches[ContentTree::sha1(old)] = {{"filename", "patches/bomb.patch.bz2"},
                                     {"patchHash", ContentTree::sha1(zeros)},
                                     {"compPatchHash", ContentTree::sha1(bomb)}};
  auto run = owner({mirror()});
  makeFile(*run, patches)->update();

  EXPECT_EQ(installed(), current_);
  EXPECT_TRUE(logMentions("Patch refused: it decompresses to more than"));
  EXPECT_TRUE(log_.contains(LogLevel::Info, std::string("ManagedFile.") + kName,
                            "Patching failed! Downloading fresh..."));
}

}  // namespace
}  // namespace fzw
