// fzw-publish, run as a program on a two-release fixture; its content tree is checked with
// OpenSSL digests, libbz2's decoder and Debian's bspatch, not with the publisher's own code.
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <nlohmann/json.hpp>

#include <functional>

#include "child_process.h"
#include "independent_checks.h"
#include "release_fixture.h"
#include "support/temp_dir.h"

namespace fzw::test {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using ::testing::HasSubstr;

ProcessResult publish(const std::vector<std::string>& arguments) {
  std::vector<std::string> argv = {FZW_PUBLISH_PATH};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  return runProcess(argv);
}

std::vector<std::string> keysOf(const ordered_json& object) {
  std::vector<std::string> keys;
  for (const auto& item : object.items()) keys.push_back(item.key());
  return keys;
}

// Names in the parent folder that a publish run left beside its output.
std::vector<std::string> leftoversBeside(const fs::path& output) {
  std::vector<std::string> left;
  for (const auto& entry : fs::directory_iterator(output.parent_path())) {
    const std::string name = entry.path().filename().string();
    if (name.find(".publish-") != std::string::npos) left.push_back(name);
  }
  return left;
}

class PublishedTree : public ::testing::Test {
 protected:
  void SetUp() override {
    ProcessResult result =
        publish({"--mirror", "/content/", "--mirror", "https://cdn.example/fzw/", output().string(),
                 fixture_.v1().string(), fixture_.v2().string()});
    ASSERT_EQ(result.exitCode, 0) << result.err;
    manifest_ = ordered_json::parse(readFile(output() / "content/patchmanifest.txt"));
  }

  fs::path output() const { return fixture_.root() / "tree"; }
  std::string mirrorFile(const std::string& name) const {
    return readFile(output() / "content" / name);
  }

  ReleaseFixture fixture_;
  ordered_json manifest_;
};

TEST_F(PublishedTree, ManifestListsEveryNewestFileForItsPlatforms) {
  const auto platforms = fixture_.newestPlatforms();
  std::vector<std::string> expectedNames;
  for (const auto& [name, tags] : platforms) expectedNames.push_back(name);
  EXPECT_EQ(keysOf(manifest_), expectedNames);  // sorted, and nothing of v1 only ("songs/...")
  for (const auto& [name, tags] : platforms) {
    EXPECT_EQ(manifest_[name]["only"].get<std::vector<std::string>>(),
              std::vector<std::string>(tags.begin(), tags.end()))
        << name;
  }
  EXPECT_EQ(manifest_["lib/libshared.so"]["only"], ordered_json({"darwin", "linux"}));
}

TEST_F(PublishedTree, EachFileIsStoredOnceAsBzip2WithTheDigestsTheManifestGives) {
  std::set<std::string> distinct;
  for (const auto& [name, content] : fixture_.newestContents()) {
    SCOPED_TRACE(name);
    const ordered_json& entry = manifest_[name];
    ASSERT_TRUE(entry.is_object());
    EXPECT_EQ(keysOf(entry),
              (std::vector<std::string>{"only", "hash", "dl", "compHash", "patches"}));
    EXPECT_EQ(entry["hash"], sha1Hex(content));
    const std::string compressed = mirrorFile(entry["dl"].get<std::string>());
    EXPECT_EQ(bunzip2(compressed), content);
    EXPECT_EQ(entry["compHash"], sha1Hex(compressed));
    distinct.insert(entry["dl"].get<std::string>());
  }
  EXPECT_EQ(manifest_["data/copy-a.bin"]["dl"], manifest_["data/copy-b.bin"]["dl"]);
  std::size_t stored = std::distance(fs::directory_iterator(output() / "content/files"), {});
  EXPECT_EQ(stored, distinct.size());
}

TEST_F(PublishedTree, EveryOlderContentHasAPatchThatBspatchTurnsIntoTheNewest) {
  const auto newest = fixture_.newestContents();
  TempDir work("fzw-bspatch-");
  std::size_t patchesChecked = 0;
  for (const auto& [name, olderContents] : fixture_.olderContents()) {
    if (!newest.count(name)) continue;
    SCOPED_TRACE(name);
    std::set<std::string> expectedFrom;
    for (const auto& old : olderContents) {
      if (old != newest.at(name)) expectedFrom.insert(sha1Hex(old));
    }
    const ordered_json& patches = manifest_[name]["patches"];
    std::vector<std::string> from = keysOf(patches);
    EXPECT_EQ(std::set<std::string>(from.begin(), from.end()), expectedFrom);
    for (const auto& old : olderContents) {
      if (old == newest.at(name)) continue;
      const ordered_json& descriptor = patches[sha1Hex(old)];
      EXPECT_EQ(keysOf(descriptor),
                (std::vector<std::string>{"filename", "patchHash", "compPatchHash"}));
      const std::string compressed = mirrorFile(descriptor["filename"].get<std::string>());
      const std::string patch = bunzip2(compressed);
      EXPECT_EQ(patch.substr(0, 8), "BSDIFF40");
      EXPECT_EQ(descriptor["patchHash"], sha1Hex(patch));
      EXPECT_EQ(descriptor["compPatchHash"], sha1Hex(compressed));
      writeFile(work / "old", old);
      writeFile(work / "patch", patch);
      ProcessResult applied = runProcess(
          {"bspatch", (work / "old").string(), (work / "new").string(), (work / "patch").string()});
      ASSERT_EQ(applied.exitCode, 0) << applied.err;
      EXPECT_EQ(readFile(work / "new"), newest.at(name));
      ++patchesChecked;
    }
  }
  EXPECT_EQ(patchesChecked, 5u);  // map, readme, engine, and extra.bin from two platforms
  EXPECT_TRUE(manifest_["FZWEngine64.exe"]["patches"].empty());  // unchanged since v1
}

TEST_F(PublishedTree, MirrorListKeepsTheGivenOrderAndTheTreeHoldsNothingElse) {
  EXPECT_EQ(ordered_json::parse(readFile(output() / "mirrors.txt")),
            ordered_json({"/content/", "https://cdn.example/fzw/"}));
  for (const auto& [path, bytes] : readTree(output())) {
    const bool expected = path == "mirrors.txt" || path == "content/patchmanifest.txt" ||
                          path.rfind("content/files/", 0) == 0 ||
                          path.rfind("content/patches/", 0) == 0;
    EXPECT_TRUE(expected) << path;
  }
  EXPECT_THAT(leftoversBeside(output()), ::testing::IsEmpty());
}

TEST_F(PublishedTree, SameInputGivesTheSameBytesWhateverTheThreadCount) {
  const fs::path again = fixture_.root() / "again";
  ProcessResult result =
      publish({"--jobs", "1", "--mirror", "/content/", "--mirror", "https://cdn.example/fzw/",
               again.string(), fixture_.v1().string(), fixture_.v2().string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_TRUE(readTree(again) == readTree(output()));
}

TEST_F(PublishedTree, PublishingAgainReplacesTheWholeTree) {
  const auto before = readTree(output());
  // Given as "tree/", the output still names the same folder.
  ProcessResult result = publish({output().string() + "/", fixture_.v2().string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const auto after = readTree(output());
  EXPECT_NE(after, before);
  EXPECT_TRUE(fs::is_empty(output() / "content/patches"));  // one release: nothing to patch from
  EXPECT_EQ(ordered_json::parse(readFile(output() / "mirrors.txt")), ordered_json({"/content/"}));
  EXPECT_THAT(leftoversBeside(output()), ::testing::IsEmpty());
}

// A bad input: how to make it in the fixture, the arguments, and what the message must say.
struct BadInput {
  const char* name;
  std::function<void(const ReleaseFixture&)> spoil;
  std::vector<std::string> extraArguments;
  const char* message;
};

class PublishRefuses : public ::testing::TestWithParam<BadInput> {};

TEST_P(PublishRefuses, BadInputWithAClearMessageAndLeavesTheOldTree) {
  ReleaseFixture fixture;
  const fs::path output = fixture.root() / "tree";
  ASSERT_EQ(publish({output.string(), fixture.v2().string()}).exitCode, 0);
  const auto before = readTree(output);

  GetParam().spoil(fixture);
  std::vector<std::string> arguments = GetParam().extraArguments;
  arguments.push_back(output.string());
  arguments.push_back(fixture.v1().string());
  arguments.push_back(fixture.v2().string());
  ProcessResult result = publish(arguments);

  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr(GetParam().message));
  EXPECT_TRUE(readTree(output) == before);
  EXPECT_THAT(leftoversBeside(output), ::testing::IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(
    Cases, PublishRefuses,
    ::testing::Values(
        BadInput{"MissingRelease",
                 [](const ReleaseFixture& f) { fs::remove_all(f.v2()); },
                 {},
                 "does not exist"},
        BadInput{"UnknownPlatformFolder",
                 [](const ReleaseFixture& f) { f.write("v2/solaris/x", "x"); },
                 {},
                 "holds only platform folders"},
        BadInput{"FileBesidePlatformFolders",
                 [](const ReleaseFixture& f) { f.write("v2/loose.txt", "x"); },
                 {},
                 "holds only platform folders"},
        BadInput{"BackslashForWindows",
                 [](const ReleaseFixture& f) { f.write("v2/all/..\\..\\evil.dll", "x"); },
                 {},
                 "could land outside the game folder"},
        BadInput{"DriveColonForWindows",
                 [](const ReleaseFixture& f) { f.write("v2/win64/C:evil.dll", "x"); },
                 {},
                 "could land outside the game folder"},
        BadInput{"SymbolicLinkOut",
                 [](const ReleaseFixture& f) {
                   fs::create_symlink("/etc/hostname", f.v2() / "linux" / "hostname");
                 },
                 {},
                 "is a symbolic link"},
        BadInput{"FifoInRelease",
                 [](const ReleaseFixture& f) {
                   ASSERT_EQ(mkfifo((f.v2() / "all" / "pipe").c_str(), 0600), 0);
                 },
                 {},
                 "neither a file nor a folder"},
        BadInput{"NameDiffersBetweenPlatforms",
                 [](const ReleaseFixture& f) { f.write("v2/win32/lib/libshared.so", "other"); },
                 {},
                 "one entry per name"},
        BadInput{"FileAndFolderOnOnePlatform",
                 [](const ReleaseFixture& f) { f.write("v2/linux/data", "a file named data"); },
                 {},
                 "both a file and a folder on linux"},
        BadInput{"LauncherOwnFile",
                 [](const ReleaseFixture& f) { f.write("v2/all/.users", "saved accounts"); },
                 {},
                 "keeps \".users\" for itself"},
        BadInput{"InvalidUtf8Name",
                 [](const ReleaseFixture& f) { f.write("v2/all/bad\xff.txt", "x"); },
                 {},
                 "not valid UTF-8"},
        BadInput{"BsdiffFails",
                 [](const ReleaseFixture&) {},
                 {"--bsdiff", "false"},
                 "false failed with exit code 1"},
        BadInput{"BsdiffMissing",
                 [](const ReleaseFixture&) {},
                 {"--bsdiff", "/nonexistent/bsdiff"},
                 "cannot run /nonexistent/bsdiff"}),
    [](const ::testing::TestParamInfo<BadInput>& info) { return std::string(info.param.name); });

// One pack file in two releases, published with a threshold low enough that its patch comes
// from the built-in diff. `unmatched` counts the bytes of the new pack found nowhere in the old
// one: a patch carries them, and little more, unless the diff missed what it could reuse. The
// contents are pseudo-random, so that compression cannot hide such a miss.
struct PackPair {
  const char* name;
  std::string old;
  std::string newer;
  std::size_t unmatched;
};

void writeInFolder(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  writeFile(path, content);
}

std::string withEveryNthByteChanged(std::string bytes, std::size_t n) {
  for (std::size_t i = n / 2; i < bytes.size(); i += n)
    bytes[i] = static_cast<char>(bytes[i] ^ 0x5a);
  return bytes;
}

std::vector<PackPair> packPairs() {
  const std::string base = pseudoRandomBytes(300000, 11);
  const std::string fresh = pseudoRandomBytes(40000, 12);
  const std::string unrelated = pseudoRandomBytes(250000, 13);
  return {
      {"EmptyOld", "", fresh, fresh.size()},
      {"EmptyNew", base, "", 0},
      {"Growth", base, base + fresh, fresh.size()},
      {"Shrink", base, base.substr(0, 200000), 0},
      {"MovedBlocks", base,
       base.substr(150000, 100000) + base.substr(0, 150000) + base.substr(250000), 0},
      {"InsertedBlock", base, base.substr(0, 120000) + fresh + base.substr(120000), fresh.size()},
      {"ReplacedBlock", base, base.substr(0, 80000) + fresh + base.substr(120000), fresh.size()},
      {"ScatteredByteChanges", base, withEveryNthByteChanged(base, 1000), 0},
      {"Unrelated", base, unrelated, unrelated.size()},
  };
}

// Publishes `old` and `newer` as one pack file of two releases, with a threshold low enough that
// its patch comes from the built-in diff, and checks that Debian's bspatch turns the old pack
// into the new one with it; the patch may hold at most `maxPatchSize` bytes once decompressed.
void expectBuiltInPatchGivesTheNewFile(const std::string& old, const std::string& newer,
                                       const std::vector<std::string>& extraArguments,
                                       std::size_t maxPatchSize) {
  TempDir dir("fzw-large-");
  writeInFolder(dir / "v1/all/pack.bin", old);
  writeInFolder(dir / "v2/all/pack.bin", newer);
  std::vector<std::string> arguments = {"--large-file-threshold", "1K"};
  arguments.insert(arguments.end(), extraArguments.begin(), extraArguments.end());
  arguments.insert(arguments.end(),
                   {(dir / "tree").string(), (dir / "v1").string(), (dir / "v2").string()});
  ProcessResult result = publish(arguments);
  ASSERT_EQ(result.exitCode, 0) << result.err;
  EXPECT_THAT(result.out, HasSubstr("made 1 patch of large files with the built-in diff"));
  EXPECT_THAT(result.out, HasSubstr("checked 1 patch"));

  const ordered_json manifest =
      ordered_json::parse(readFile(dir / "tree/content/patchmanifest.txt"));
  const ordered_json& descriptor = manifest["pack.bin"]["patches"][sha1Hex(old)];
  const std::string patch =
      bunzip2(readFile(dir / "tree/content" / descriptor["filename"].get<std::string>()));
  EXPECT_EQ(patch.substr(0, 8), "BSDIFF40");
  EXPECT_EQ(descriptor["patchHash"], sha1Hex(patch));
  EXPECT_LE(patch.size(), maxPatchSize);

  writeFile(dir / "patch", patch);
  ProcessResult applied = runProcess({"bspatch", (dir / "v1/all/pack.bin").string(),
                                      (dir / "made").string(), (dir / "patch").string()});
  ASSERT_EQ(applied.exitCode, 0) << applied.err;
  EXPECT_TRUE(readFile(dir / "made") == newer);
}

// Each pair with the default index and with one so small that the old pack is sampled (a block
// every 18,750 bytes); Debian's bspatch applies every patch.
TEST(PublishLargeFiles, TheBuiltInDiffGivesPatchesThatBspatchApplies) {
  for (const std::vector<std::string>& indexArguments :
       std::vector<std::vector<std::string>>{{}, {"--diff-index-entries", "16"}}) {
    for (const PackPair& pair : packPairs()) {
      SCOPED_TRACE(std::string(pair.name) + (indexArguments.empty() ? "" : ", sampled index"));
      expectBuiltInPatchGivesTheNewFile(pair.old, pair.newer, indexArguments,
                                        pair.unmatched + pair.unmatched / 100 + 2048);
    }
  }
}

// 16-bit samples in frames of 96 bytes: the first 32 bytes of each frame stay, the next 32 are
// replaced and the rest have every sample's low byte changed, so that bytes alternate between
// equal and changed. The diff finds a match at every kept stretch; the replaced stretch after it
// takes from the match's score what the next kept stretch gives back, and the alternating bytes
// keep it level, so the score never falls far enough below its best to end the match. A diff
// that looks ahead without bound walks from each of these 100,000 matches to the end of the
// file, which takes far longer than ctest's ten minutes for this test program (4 MiB took two
// minutes of processor time); bounded, the whole run takes seconds.
TEST(PublishLargeFiles, BytesThatAlternateBetweenEqualAndChangedAreDiffedInLinearTime) {
  constexpr std::size_t kFrame = 96;
  const std::string old = pseudoRandomBytes(kFrame * (10 * 1024 * 1024 / kFrame), 21);
  std::string newer = old;
  for (std::size_t at = 0; at < newer.size(); ++at) {
    const std::size_t inFrame = at % kFrame;
    const bool replaced = inFrame >= 32 && inFrame < 64;
    const bool lowByteChanged = inFrame >= 64 && at % 2 == 0;
    if (replaced || lowByteChanged) newer[at] = static_cast<char>(newer[at] ^ 0x5a);
  }
  // The kept stretches are reused: the patch is well below the new file's size.
  expectBuiltInPatchGivesTheNewFile(old, newer, {}, newer.size() * 3 / 4);
}

// Debian's bsdiff cannot map an empty file, so a small file that was or becomes empty is diffed
// by the built-in diff.
TEST(PublishLargeFiles, AnEmptyFileOnEitherSideStillGetsItsPatch) {
  TempDir dir("fzw-empty-");
  const std::map<std::string, std::pair<std::string, std::string>> files = {
      {"filled.txt", {"", "now it says something"}}, {"emptied.txt", {"it said something", ""}}};
  for (const auto& [name, contents] : files) {
    writeInFolder(dir / "v1/all" / name, contents.first);
    writeInFolder(dir / "v2/all" / name, contents.second);
  }
  ProcessResult result =
      publish({(dir / "tree").string(), (dir / "v1").string(), (dir / "v2").string()});
  ASSERT_EQ(result.exitCode, 0) << result.err;
  const ordered_json manifest =
      ordered_json::parse(readFile(dir / "tree/content/patchmanifest.txt"));
  for (const auto& [name, contents] : files) {
    SCOPED_TRACE(name);
    const ordered_json& descriptor = manifest[name]["patches"][sha1Hex(contents.first)];
    writeFile(dir / "patch",
              bunzip2(readFile(dir / "tree/content" / descriptor["filename"].get<std::string>())));
    ProcessResult applied = runProcess({"bspatch", (dir / "v1/all" / name).string(),
                                        (dir / "made").string(), (dir / "patch").string()});
    ASSERT_EQ(applied.exitCode, 0) << applied.err;
    EXPECT_EQ(readFile(dir / "made"), contents.second);
  }
}

// Files up to the threshold still go to bsdiff: a bsdiff that makes the patch the wrong way round
// is noticed by the check of the first small patches, and nothing is published.
TEST(PublishLargeFiles, APatchThatDoesNotGiveTheNewFileFailsTheRun) {
  ReleaseFixture fixture;
  const fs::path swapped = fixture.root() / "swapped-bsdiff";
  writeFile(swapped, "#!/bin/sh\nexec bsdiff \"$2\" \"$1\" \"$3\"\n");
  fs::permissions(swapped, fs::perms::owner_all);
  const fs::path output = fixture.root() / "tree";
  ProcessResult result = publish({"--bsdiff", swapped.string(), output.string(),
                                  fixture.v1().string(), fixture.v2().string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("does not give the new file"));
  EXPECT_FALSE(fs::exists(output));
  EXPECT_THAT(leftoversBeside(output), ::testing::IsEmpty());
}

TEST(PublishOutput, RefusesToReplaceAFolderThatIsNotAContentTree) {
  ReleaseFixture fixture;
  const fs::path output = fixture.root() / "precious";
  fs::create_directories(output);
  writeFile(output / "notes.txt", "keep me");
  ProcessResult result = publish({output.string(), fixture.v2().string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("is not a content tree; refusing to replace it"));
  EXPECT_EQ(readTree(output), (std::map<std::string, std::string>{{"notes.txt", "keep me"}}));
}

TEST(PublishOutput, RefusesAnOutputInsideARelease) {
  ReleaseFixture fixture;
  ProcessResult result =
      publish({(fixture.v2() / "tree").string(), fixture.v1().string(), fixture.v2().string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("overlap"));
  EXPECT_FALSE(fs::exists(fixture.v2() / "tree"));
}

TEST(PublishOutput, RefusesAnUnreadableFile) {
  if (geteuid() == 0) GTEST_SKIP() << "root reads every file";
  ReleaseFixture fixture;
  fixture.write("v2/all/secret.dat", "x");
  fs::permissions(fixture.v2() / "all/secret.dat", fs::perms::none);
  const fs::path output = fixture.root() / "tree";
  ProcessResult result = publish({output.string(), fixture.v1().string(), fixture.v2().string()});
  EXPECT_EQ(result.exitCode, 1);
  EXPECT_THAT(result.err, HasSubstr("cannot read"));
  EXPECT_FALSE(fs::exists(output));
}

TEST(PublishCommandLine, MistakesExitWithTwoAndSayWhy) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{}, "give the output folder and at least one release"},
      {{"out"}, "give the output folder and at least one release"},
      {{"--frobnicate", "out", "v1"}, "unknown option --frobnicate"},
      {{"--mirror", "https://cdn.example/no-slash", "out", "v1"}, "must end with /"},
      {{"--mirror", "cdn.example/", "out", "v1"}, "give an http(s) address or a path"},
      {{"--jobs", "0", "out", "v1"}, "give a number from 1 to 1024"},
      {{"--platforms", "linux,linux", "out", "v1"}, "named twice"},
      {{"--platforms", "linux,all", "out", "v1"}, "not a platform tag"},
      {{"out", "v1", "--mirror"}, "--mirror needs a value"},
      {{"--large-file-threshold", "12X", "out", "v1"}, "give a size in bytes"},
      {{"--large-file-threshold", "-1", "out", "v1"}, "give a size in bytes"},
      {{"--diff-index-entries", "0", "out", "v1"}, "give a number from 1 to 4G"},
  };
  for (const auto& [arguments, message] : cases) {
    ProcessResult result = publish(arguments);
    EXPECT_EQ(result.exitCode, 2) << message;
    EXPECT_THAT(result.err, HasSubstr(message));
  }
}

}  // namespace
}  // namespace fzw::test
