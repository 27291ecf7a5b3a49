// Mirrors that lag behind, refuse a resumed download, or send a body that decodes without end:
// the file still comes from a healthy mirror, and nothing is torn, lost or left behind.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "integration/patcher/mirror_fixture.h"
#include "integration/patcher/patcher_environment.h"
#include "integration/patcher/recording_owner.h"
#include "integration/patcher/staged_files.h"
#include "patcher/hash_mismatch_exception.h"
#include "patcher/local_write_failure.h"
#include "patcher/managed_file.h"
#include "patcher/partial_download.h"
#include "patcher/patcher.h"
#include "support/range_mirror.h"
#include "unit/codec/bzip2_test_data.h"

namespace fzw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using test::ContentTree;
using test::fzwFilesIn;
using test::RangeMirror;
using test::RangeMirrorRule;
using test::RecordingOwner;
using Json = ContentTree::Json;

constexpr const char* kName = "data/maps/harbour.map";

class MirrorFaultsTest : public test::MirrorFixture, public ::testing::Test {
 protected:
  MirrorFaultsTest()
      : current_(test::mixedBytes(2000000, 7)),
        entry_(tree_.publish(kName, current_)),
        faulty_(content_.path() / "mirror"),
        cutting_(content_.path() / "mirror") {
    trust(faulty_.server());
    trust(cutting_.server());
  }

  std::unique_ptr<ManagedFile> makeFile(RecordingOwner& owner, const std::string& name = kName) {
    return std::make_unique<ManagedFile>(owner, name, game_.path(),
                                         entry_["hash"].get<std::string>(),
                                         entry_["compHash"].get<std::string>(), dl());
  }
  std::unique_ptr<RecordingOwner> owner(std::vector<std::string> mirrors) {
    return std::make_unique<RecordingOwner>(std::move(mirrors), staging_.path(), partials());
  }

  std::string dl() const { return entry_["dl"].get<std::string>(); }
  std::uint64_t downloadSize() const { return fs::file_size(tree_.downloadPath(kName)); }
  std::uint64_t cutOffset() const { return downloadSize() * 6 / 10; }
  std::string rangeFromCut() const { return "bytes=" + std::to_string(cutOffset()) + "-"; }
  fs::path partials() const { return partialsRoot_.path() / ".partial"; }
  std::vector<fs::path> partialFiles() const {
    std::vector<fs::path> found;
    if (!fs::is_directory(partials())) return found;
    for (const auto& item : fs::directory_iterator(partials())) found.push_back(item.path());
    return found;
  }
  std::string installed(const std::string& name = kName) const {
    return test::readFile(game_.path() / name);
  }
  // Error lines that name `mirror` as failed.
  std::size_t failuresLogged(const std::string& mirror) const {
    std::size_t count = 0;
    for (const LogRecord& record : log_.atLevel(LogLevel::Error)) {
      count += record.message == "Mirror " + mirror + " failed integrity checks, removing...";
    }
    return count;
  }

  // Leaves the first cutOffset() bytes of the download as a partial, as an earlier run that was
  // cut off would.
  void leavePartial() {
    cutting_.setRule(dl(), {cutOffset()});
    auto first = owner({cutting_.url()});
    EXPECT_THROW(makeFile(*first)->update(), std::runtime_error);
    ASSERT_EQ(partialFiles().size(), 1u);
    EXPECT_EQ(fs::file_size(partialFiles()[0]), cutOffset());
  }

  std::string current_;
  Json entry_;
  test::TempDir staging_{"fzw-staging-"};
  test::TempDir partialsRoot_{"fzw-partials-"};
  RangeMirror faulty_;
  RangeMirror cutting_;
};

// A mirror that has not received the file yet answers with an error page. Its answer says
// nothing of the file's size, whether it comes last (where it would set the size) or first
// (where its GET is that mirror's failure): the genuine body from nginx is taken, and nginx
// stays listed.
TEST_F(MirrorFaultsTest, AnErrorAnswerSetsNoSizeAndNoBound) {
  const struct {
    const char* what;
    int status;
    bool chunked;
    bool laggingFirst;
  } cases[] = {
      {"404 page with a length, listed last", 404, false, false},
      {"chunked 404 page without a length, listed last", 404, true, false},
      {"503 page, listed first", 503, false, true},
      {"chunked 404 page, listed first", 404, true, true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(game_.path() / "data");
    RangeMirror lagging(content_.path() / "mirror");
    trust(lagging.server());
    RangeMirrorRule rule;
    rule.status = c.status;
    rule.chunkedErrorPage = c.chunked;
    lagging.setRule(dl(), rule);
    const std::vector<std::string> mirrors =
        c.laggingFirst ? std::vector<std::string>{lagging.url(), mirror()}
                       : std::vector<std::string>{mirror(), lagging.url()};
    auto run = owner(mirrors);
    std::unique_ptr<ManagedFile> file;
    ASSERT_NO_THROW(file = makeFile(*run));
    EXPECT_EQ(file->size(), downloadSize());

    file->update();

    EXPECT_EQ(installed(), current_);
    const auto left = run->mirrorSnapshot();
    EXPECT_NE(std::find(left.begin(), left.end(), mirror()), left.end()) << "nginx was dropped";
    EXPECT_EQ(failuresLogged(mirror()), 0u);
    // It lacks one file, not every file: it stays for the others.
    EXPECT_EQ(failuresLogged(lagging.url()), 0u);
    EXPECT_NE(std::find(left.begin(), left.end(), lagging.url()), left.end());
    EXPECT_TRUE(fzwFilesIn(staging_.path()).empty());
  }
}

// A download cut on the first mirror goes on at the next one that answers the Range request;
// mirrors that are busy (503, 429) are left for later and one that lags (404) fails for that
// file, all keeping the partial and staying listed.
TEST_F(MirrorFaultsTest, AResumeGoesOnPastMirrorsThatRefuseTheRange) {
  leavePartial();
  std::vector<std::unique_ptr<RangeMirror>> busy;
  std::vector<std::string> mirrors;
  for (const int status : {503, 429, 404}) {
    busy.push_back(std::make_unique<RangeMirror>(content_.path() / "mirror"));
    trust(busy.back()->server());
    RangeMirrorRule rule;
    rule.rangeStatus = status;
    busy.back()->setRule(dl(), rule);
    mirrors.push_back(busy.back()->url());
  }
  RangeMirror resuming(content_.path() / "mirror");
  trust(resuming.server());
  mirrors.push_back(resuming.url());
  auto run = owner(mirrors);
  makeFile(*run)->update();

  EXPECT_EQ(installed(), current_);
  for (const auto& mirror : busy) {
    EXPECT_EQ(mirror->rangesAsked(dl()), std::vector<std::string>{rangeFromCut()});
    EXPECT_EQ(failuresLogged(mirror->url()), 0u);
  }
  EXPECT_EQ(resuming.rangesAsked(dl()), std::vector<std::string>{rangeFromCut()});
  EXPECT_EQ(resuming.bodyBytesSent(), downloadSize() - cutOffset());
  EXPECT_EQ(run->mirrorSnapshot(), mirrors);
  EXPECT_TRUE(partialFiles().empty()) << "a used partial is removed";
}

// When the staging folder cannot take the replayed bytes, the partial is not at fault: it stays,
// and the next attempt goes on from it.
TEST_F(MirrorFaultsTest, AStagingFailureDuringTheReplayKeepsThePartial) {
  leavePartial();
  const fs::path held = partialFiles()[0];
  fs::remove_all(staging_.path());
  test::writeFile(staging_.path(), "not a folder");
  RangeMirror resuming(content_.path() / "mirror");
  trust(resuming.server());
  {
    auto run = owner({resuming.url()});
    EXPECT_THROW(makeFile(*run)->update(), fs::filesystem_error);
  }
  ASSERT_TRUE(fs::exists(held));
  EXPECT_EQ(fs::file_size(held), cutOffset());

  fs::remove(staging_.path());
  fs::create_directory(staging_.path());
  auto run = owner({resuming.url()});
  makeFile(*run)->update();
  EXPECT_EQ(installed(), current_);
  EXPECT_EQ(resuming.rangesAsked(dl()), std::vector<std::string>{rangeFromCut()});
}

// Two game files with the same content share their download, but not their partial: one file's
// cut bytes are never taken up (or truncated, or deleted) by the other.
TEST_F(MirrorFaultsTest, FilesThatShareADownloadKeepPartialsOfTheirOwn) {
  const std::string twin = "data/maps/harbour-copy.map";
  cutting_.setRule(dl(), {cutOffset()});
  auto run = owner({cutting_.url()});
  EXPECT_THROW(makeFile(*run)->update(), std::runtime_error);
  auto second = owner({cutting_.url()});
  EXPECT_THROW(makeFile(*second, twin)->update(), std::runtime_error);

  // Each file asks three times, going on from its own partial after the first cut.
  EXPECT_EQ(cutting_.rangesAsked(dl()),
            (std::vector<std::string>{"", rangeFromCut(), rangeFromCut(), "", rangeFromCut(),
                                      rangeFromCut()}));
  const auto held = partialFiles();
  ASSERT_EQ(held.size(), 2u);
  for (const fs::path& partial : held) EXPECT_EQ(fs::file_size(partial), cutOffset());

  // Both go on from their own partial at once.
  RangeMirror resuming(content_.path() / "mirror");
  trust(resuming.server());
  auto next = owner({resuming.url()});
  auto first = makeFile(*next);
  auto copy = makeFile(*next, twin);
  std::thread other([&copy] { copy->update(); });
  first->update();
  other.join();
  EXPECT_EQ(installed(), current_);
  EXPECT_EQ(installed(twin), current_);
  EXPECT_EQ(resuming.rangesAsked(dl()), (std::vector<std::string>{rangeFromCut(), rangeFromCut()}));
  EXPECT_TRUE(partialFiles().empty());
}

// A body well inside its announced size that decodes without end (concatenated bzip2 streams of
// zeros) is stopped once the staging folder's filesystem falls to the reserve. That is the disk's
// verdict, not the mirror's: the file fails, no mirror is dropped, and no other mirror is asked
// for the file (it would fill the same disk). Nothing decoded is left; the compressed bytes
// received stay as a partial, as any download stopped by the disk keeps them.
TEST_F(MirrorFaultsTest, ABodyThatDecodesWithoutEndStopsAtTheDiskReserveAndFailsOnlyTheFile) {
  test::TempDir bombSite("fzw-bomb-site-");
  const std::string zeros = test::bzip2Compress(std::string(64 << 20, '\0'));
  std::string bomb;
  for (int copy = 0; copy < 16; ++copy) bomb += zeros;  // 1 GiB once decoded
  ASSERT_LT(bomb.size(), 64u * 1024);
  bombSite.write(dl(), bomb);
  RangeMirror bombing(bombSite.path());
  trust(bombing.server());
  // A wait limit no loaded machine reaches while the decoder works: the reserve, not a stall,
  // must end the transfer.
  auto run =
      std::make_unique<RecordingOwner>(std::vector<std::string>{bombing.url(), mirror()},
                                       staging_.path(), partials(), HttpClient::MinimumRate(), 60s);
  // A reserve a little below what is free now: the bomb reaches it after some tens of MiB.
  const std::uint64_t available = fs::space(staging_.path()).available;
  run->setDiskReserve(DiskReserve{available - (48u << 20)});
  auto file = makeFile(*run);

  EXPECT_THROW(file->update(), LocalWriteFailure);

  EXPECT_FALSE(fs::exists(game_.path() / kName));
  EXPECT_EQ(run->mirrorSnapshot(), (std::vector<std::string>{bombing.url(), mirror()}));
  EXPECT_EQ(failuresLogged(bombing.url()), 0u);
  EXPECT_TRUE(nginxRequests("GET").empty()) << "the next mirror was asked";
  EXPECT_TRUE(fzwFilesIn(staging_.path()).empty());
  EXPECT_TRUE(fzwFilesIn(game_.path()).empty());
  const auto kept = partialFiles();
  ASSERT_EQ(kept.size(), 1u);
  const std::string held = test::readFile(kept.front());
  EXPECT_FALSE(held.empty());
  EXPECT_TRUE(bomb.compare(0, held.size(), held) == 0) << "the partial is not a prefix";
}

// A failure of the local disk is not the mirror's: the file fails, every mirror stays listed and
// no other mirror is asked for the file.
TEST_F(MirrorFaultsTest, ALocalFailureFailsTheFileAndNeverTheMirror) {
  const std::string tooLong = "data/" + std::string(300, 'n') + ".map";
  const struct {
    const char* what;
    std::string name;
    bool stagingIsAFile;
  } cases[] = {
      {"no staged file can be created", kName, true},
      {"a name too long to rename into place", tooLong, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(staging_.path());
    if (c.stagingIsAFile) {
      test::writeFile(staging_.path(), "not a folder");
    } else {
      fs::create_directory(staging_.path());
    }
    auto run = owner({mirror(), secondMirror()});
    auto file =
        std::make_unique<ManagedFile>(*run, c.name, game_.path(), entry_["hash"].get<std::string>(),
                                      entry_["compHash"].get<std::string>(), dl());

    try {
      file->obtainFresh();
      ADD_FAILURE() << "the download succeeded";
    } catch (const TransportError& failure) {
      ADD_FAILURE() << "a local failure passed as the mirror's: " << failure.what();
    } catch (const std::exception& failure) {
      EXPECT_NE(dynamic_cast<const fs::filesystem_error*>(&failure), nullptr) << failure.what();
    }

    EXPECT_EQ(run->mirrorSnapshot(), (std::vector<std::string>{mirror(), secondMirror()}));
    EXPECT_EQ(failuresLogged(mirror()), 0u);
    const auto asked = nginxRequests("GET");
    EXPECT_EQ(std::count(asked.begin(), asked.end(), "/mirror2/" + dl()), 0);
  }
  fs::remove_all(staging_.path());
  fs::create_directory(staging_.path());
}

// A body that is not the file is that mirror's copy at fault: the next mirror delivers the file,
// and the first stays listed for other files. When no mirror has a good copy, the file fails.
TEST_F(MirrorFaultsTest, AWrongBodyFailsThatMirrorForTheFileAndTheNextOneDelivers) {
  std::string magics = "BZh9";
  while (magics.size() < 64 * 1024) magics += "1AY&SY";
  const std::string whole = test::readFile(tree_.downloadPath(kName));
  const struct {
    const char* what;
    std::string body;
  } cases[] = {
      {"not bzip2 at all", std::string(whole.size(), 'x')},
      {"bzip2 of other bytes", test::bzip2Compress(test::mixedBytes(current_.size(), 8))},
      {"a bzip2 stream cut short", whole.substr(0, whole.size() / 2)},
      {"back-to-back block magics", magics},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    fs::remove_all(game_.path() / "data");
    test::TempDir wrongSite("fzw-wrong-site-");
    wrongSite.write(dl(), c.body);
    RangeMirror wrong(wrongSite.path());
    trust(wrong.server());
    auto run = owner({wrong.url(), mirror()});
    auto file = makeFile(*run);

    file->update();

    EXPECT_EQ(installed(), current_);
    EXPECT_EQ(run->mirrorSnapshot(), (std::vector<std::string>{wrong.url(), mirror()}));
    EXPECT_EQ(wrong.rangesAsked(dl()), std::vector<std::string>{""});
    EXPECT_TRUE(logMentions("Mirror " + wrong.url() + " sent a wrong copy of " + dl()));
    EXPECT_TRUE(fzwFilesIn(staging_.path()).empty());
    EXPECT_TRUE(partialFiles().empty());
  }

  test::TempDir wrongSite("fzw-wrong-site-");
  wrongSite.write(dl(), test::bzip2Compress("not the map"));
  RangeMirror first(wrongSite.path());
  RangeMirror second(wrongSite.path());
  trust(first.server());
  trust(second.server());
  fs::remove_all(game_.path() / "data");
  auto run = owner({first.url(), second.url()});
  EXPECT_THROW(makeFile(*run)->update(), HashMismatchException);
  EXPECT_FALSE(fs::exists(game_.path() / kName));
  EXPECT_EQ(first.rangesAsked(dl()), std::vector<std::string>{""});
  EXPECT_EQ(second.rangesAsked(dl()), std::vector<std::string>{""});
}

// A partial that already holds the whole compressed file cannot be continued: nginx answers a
// Range that starts at the end with 416, run after run. It is taken as a fresh start instead.
TEST_F(MirrorFaultsTest, APartialAsLargeAsTheWholeFileIsDownloadedWhole) {
  const std::string whole = test::readFile(tree_.downloadPath(kName));
  const PartialDownload held(partials(), entry_["compHash"].get<std::string>(), dl(), kName);
  ASSERT_TRUE(held.path().has_value());
  fs::create_directories(partials());
  test::writeFile(*held.path(), whole);
  auto run = owner({mirror()});

  makeFile(*run)->update();

  EXPECT_EQ(installed(), current_);
  EXPECT_EQ(nginxRequests("GET"), std::vector<std::string>{"/mirror/" + dl()});
  EXPECT_TRUE(partialFiles().empty());
}

// A run whose mirrors all lag (404), err (500) or drip, but one: every file comes from the healthy
// mirror, each failing mirror is named in the log with what it did, and nothing is left staged.
TEST_F(MirrorFaultsTest, ARunGetsItsFilesFromTheOneHealthyMirror) {
  Json manifest = Json::object();
  manifest[kName] = entry_;
  const std::string notes = "release notes";
  manifest["notes.txt"] = tree_.publish("notes.txt", notes);
  tree_.writeManifest(manifest);
  RangeMirror lagging(content_.path() / "mirror");
  RangeMirror erring(content_.path() / "mirror");
  RangeMirror dripping(content_.path() / "mirror");
  for (const std::string& download : {dl(), manifest["notes.txt"]["dl"].get<std::string>()}) {
    RangeMirrorRule lags;
    lags.status = 404;
    lags.chunkedErrorPage = true;
    lagging.setRule(download, lags);
    RangeMirrorRule errs;
    errs.status = 500;
    erring.setRule(download, errs);
    RangeMirrorRule drips;
    drips.drip = 50ms;
    dripping.setRule(download, drips);
  }
  for (RangeMirror* faulty : {&lagging, &erring, &dripping}) trust(faulty->server());
  tree_.writeMirrorList({lagging.url(), erring.url(), dripping.url(), mirror()});
  test::TempDir systemTemp("fzw-tmpdir-");
  test::ScopedEnv tmpdir("TMPDIR", systemTemp.path().c_str());
  test::PatcherEnvironment environment;
  environment.use(nginx_.hostPort(), nginx_.hostPort(), nginx_.hostPort(), game_.path().string());
  PatcherOptions options{2s, 1};
  options.rateWindow = 1s;
  LauncherToGuiQueue output;
  Patcher patcher(output, options);

  patcher.run();

  EXPECT_EQ(installed(), current_);
  EXPECT_EQ(installed("notes.txt"), notes);
  EXPECT_EQ(patcher.filesDone(), 2u);
  // Each was reached and failed files, not the run: all stay, and the log says what each did.
  EXPECT_EQ(patcher.mirrorSnapshot(),
            (std::vector<std::string>{lagging.url(), erring.url(), dripping.url(), mirror()}));
  for (const RangeMirror* faulty : {&lagging, &erring, &dripping}) {
    EXPECT_EQ(failuresLogged(faulty->url()), 0u) << faulty->url();
  }
  EXPECT_TRUE(logMentions("Mirror " + lagging.url() + " could not deliver " + dl() +
                          ": the mirror answered with status 404"));
  EXPECT_TRUE(logMentions("Mirror " + erring.url() + " could not deliver " + dl() +
                          ": the mirror answered with status 500"));
  EXPECT_TRUE(logMentions("Mirror " + dripping.url() + " broke off " + dl()));
  EXPECT_TRUE(fzwFilesIn(systemTemp.path()).empty());
  EXPECT_TRUE(fzwFilesIn(game_.path()).empty());
}

}  // namespace
}  // namespace fzw
