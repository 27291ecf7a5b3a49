// The launcher's file calls on game files, in an ordinary folder and in one whose path is far
// longer than Windows' classic limit of 260 characters (run on Linux and under Wine).
#include "platform/file_system.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <fstream>
#include <string>

#include "platform/file_replace.h"
#include "platform/input_file.h"
#include "platform/unique_file.h"
#include "support/temp_dir.h"

namespace fzw::test {
namespace {

namespace fs = std::filesystem;

// Seven folders of 40 letters below `base`: more than 280 characters added.
fs::path deepBelow(const fs::path& base) {
  // Each folder adds 40 letters and a separator, so a to g add 287 characters.
  fs::path deep = base;
  for (char letter = 'a'; letter < 'h'; ++letter) deep /= std::string(40, letter);
  return deep;
}

// The assertion returns from this helper only; the calling test goes on after a failure. Binary
// mode keeps line ends as given on Windows.
void writeThrough(const fs::path& path, const std::string& content) {
  std::ofstream out(platform::fileStreamPath(path), std::ios::binary);
  out << content;
  ASSERT_TRUE(out.good()) << path;
}

// A file that cannot be opened reads as an empty string, so a comparison with the expected content
// fails.
std::string readThrough(const fs::path& path) {
  std::ifstream in(platform::fileStreamPath(path), std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Each test runs twice, with the parameter false for the short path and true for the deep one.
// SetUp makes the folder through the calls under test, and TearDown removes it the same way before
// the temporary root is destroyed.
class FileSystem : public ::testing::TestWithParam<bool> {
 protected:
  void SetUp() override {
    folder_ = GetParam() ? deepBelow(root_.path() / "game") : root_.path() / "game";
    // The call returns true only if it created something, which also shows that the folder was not
    // there before.
    ASSERT_TRUE(platform::createDirectories(folder_));
  }
  // The deep tree is taken away by the call under test: the C++ library's own cannot on Windows.
  void TearDown() override {
    std::error_code error;
    // As with the standard library's remove_all, the largest value of the count type stands for
    // failure; any other value is the number of entries removed.
    EXPECT_NE(platform::removeAll(root_.path() / "game", error), static_cast<std::uintmax_t>(-1))
        << error.message();
    EXPECT_FALSE(platform::fileExists(root_.path() / "game"));
  }

  TempDir root_;
  fs::path folder_;
};

INSTANTIATE_TEST_SUITE_P(ShallowAndDeep, FileSystem, ::testing::Values(false, true),
                         [](const auto& info) { return info.param ? "Deep" : "Shallow"; });

TEST_P(FileSystem, TellsFilesFoldersAndWhatIsMissing) {
  if (GetParam()) {
    // Guards the deep variant: the 287 added characters and the root together must pass 300, or
    // the long-path cases would prove nothing about the 260 limit.
    ASSERT_GT(folder_.native().size(), 300u);
  }
  writeThrough(folder_ / "data.bin", "twelve bytes");
  struct Case {
    const char* what;
    fs::path path;
    fs::file_type type;
  } cases[] = {
      {"a file", folder_ / "data.bin", fs::file_type::regular},
      {"a folder", folder_, fs::file_type::directory},
      {"nothing", folder_ / "missing.bin", fs::file_type::not_found},
      {"below a missing folder", folder_ / "missing" / "data.bin", fs::file_type::not_found},
  };
  // A missing entry is an answer and not an error: the type is not_found and the error code stays
  // clear, even if the parent folder is missing too.
  for (const Case& c : cases) {
    std::error_code error;
    EXPECT_EQ(platform::fileType(c.path, error), c.type) << c.what;
    EXPECT_FALSE(error) << c.what << ": " << error.message();
    EXPECT_EQ(platform::fileExists(c.path, error), c.type != fs::file_type::not_found) << c.what;
    EXPECT_EQ(platform::fileExists(c.path), c.type != fs::file_type::not_found) << c.what;
    EXPECT_EQ(platform::isRegularFile(c.path, error), c.type == fs::file_type::regular) << c.what;
    EXPECT_EQ(platform::isDirectory(c.path, error), c.type == fs::file_type::directory) << c.what;
    EXPECT_EQ(platform::isDirectory(c.path), c.type == fs::file_type::directory) << c.what;
  }
  std::error_code error;
  EXPECT_EQ(platform::fileSize(folder_ / "data.bin", error), 12u);
  EXPECT_FALSE(error) << error.message();
  // A size, unlike a type, cannot be given for a missing file, so here the error is set.
  platform::fileSize(folder_ / "missing.bin", error);
  EXPECT_TRUE(error);
}

TEST_P(FileSystem, CreatesFoldersOnceAndRefusesAFileInTheWay) {
  const fs::path below = folder_ / "data" / "maps" / "gloamburg";
  std::error_code error;
  EXPECT_TRUE(platform::createDirectories(below, error));
  EXPECT_FALSE(error) << error.message();
  EXPECT_TRUE(platform::isDirectory(below));
  // False has two meanings that only the error code tells apart: clear means the folder was there
  // already, set means it could not be made.
  EXPECT_FALSE(platform::createDirectories(below, error)) << "it exists already";
  EXPECT_FALSE(error) << error.message();
  EXPECT_FALSE(platform::createDirectory(below, error));
  EXPECT_FALSE(error) << error.message();

  writeThrough(folder_ / "blocker", "a file, not a folder");
  EXPECT_FALSE(platform::createDirectories(folder_ / "blocker" / "inner", error));
  EXPECT_TRUE(error);
  // The overloads without an error code throw in the same situations. The last case differs from
  // createDirectories: createDirectory makes one level and fails if the parent is missing.
  EXPECT_THROW(platform::createDirectories(folder_ / "blocker" / "inner"), fs::filesystem_error);
  EXPECT_THROW(platform::createDirectory(folder_ / "blocker"), fs::filesystem_error);
  EXPECT_THROW(platform::createDirectory(folder_ / "missing" / "inner"), fs::filesystem_error);
}

TEST_P(FileSystem, ListsRemovesAndDatesEntries) {
  // The minute on either side leaves room for file systems that store coarse times.
  const auto before = fs::file_time_type::clock::now() - std::chrono::minutes(1);
  writeThrough(folder_ / "a.part", "a");
  writeThrough(folder_ / "b.part", "b");
  ASSERT_TRUE(platform::createDirectories(folder_ / "sub" / "inner"));
  writeThrough(folder_ / "sub" / "inner" / "c.part", "c");

  std::vector<fs::path> entries = platform::directoryEntries(folder_);
  // Directory order is unspecified, so the list is sorted before it is compared. It holds direct
  // children only: c.part, two levels down, is not in it.
  std::sort(entries.begin(), entries.end());
  EXPECT_EQ(entries,
            (std::vector<fs::path>{folder_ / "a.part", folder_ / "b.part", folder_ / "sub"}));
  std::error_code error;
  platform::directoryEntries(folder_ / "missing", error);
  EXPECT_TRUE(error);
  EXPECT_THROW(platform::directoryEntries(folder_ / "missing"), fs::filesystem_error);

  // On the clock that std::filesystem compares with: a file just written is of now.
  const fs::file_time_type written = platform::lastWriteTime(folder_ / "a.part", error);
  EXPECT_FALSE(error) << error.message();
  EXPECT_GT(written, before);
  EXPECT_LT(written, fs::file_time_type::clock::now() + std::chrono::minutes(1));

  EXPECT_TRUE(platform::removeFile(folder_ / "a.part", error));
  EXPECT_FALSE(platform::fileExists(folder_ / "a.part"));
  // Removing what is not there gives false with a clear error, while a folder that still has
  // content gives false with the error set.
  EXPECT_FALSE(platform::removeFile(folder_ / "a.part", error)) << "nothing left to remove";
  EXPECT_FALSE(error) << error.message();
  EXPECT_FALSE(platform::removeFile(folder_ / "sub", error)) << "a folder with content stays";
  EXPECT_TRUE(error);

  // The three are sub, inner and c.part; the folder itself counts. A second call finds nothing and
  // returns 0, and b.part beside it stays.
  EXPECT_EQ(platform::removeAll(folder_ / "sub", error), 3u);
  EXPECT_FALSE(error) << error.message();
  EXPECT_FALSE(platform::fileExists(folder_ / "sub"));
  EXPECT_EQ(platform::removeAll(folder_ / "sub", error), 0u);
  EXPECT_TRUE(platform::fileExists(folder_ / "b.part"));
}

TEST_P(FileSystem, TellsTheRoomOfTheFolder) {
  std::error_code error;
  const fs::space_info space = platform::diskSpace(folder_, error);
  ASSERT_FALSE(error) << error.message();
  EXPECT_GT(space.capacity, 0u);
  // This needs some free space on the machine that runs the test.
  EXPECT_GT(space.available, 0u);
  EXPECT_LE(space.available, space.capacity);
}

// What a patch run does there: a file staged beside the game files, put in place, and replaced.
TEST_P(FileSystem, AGameFileIsStagedAndReplaced) {
  const fs::path target = folder_ / "data" / "gloamburg.map";
  ASSERT_TRUE(platform::createDirectories(target.parent_path()));
  // The file is closed before its path is handed on, since Windows may refuse to move an open
  // file. The UniqueFile is destroyed as the lambda returns, yet the staged file must still be on
  // disk for replaceFile to take it.
  const auto stage = [&](const std::string& content) {
    platform::UniqueFile file = platform::UniqueFile::create(target.parent_path(), "fzw-");
    file.write(content.data(), content.size());
    file.close();
    return file.path();
  };
  // The first call finds no target and the second finds an existing one, so both ways of putting a
  // file in place are run.
  platform::replaceFile(stage("first release"), target, folder_);
  std::error_code error;
  EXPECT_TRUE(platform::isRegularFile(target, error));
  platform::replaceFile(stage("second release"), target, folder_);
  EXPECT_EQ(readThrough(target), "second release");
  // The staged file has to be moved rather than copied: a leftover with the fzw- prefix would show
  // up as a second entry.
  EXPECT_EQ(platform::directoryEntries(target.parent_path()), std::vector<fs::path>{target})
      << "nothing staged is left beside it";
}

}  // namespace
}  // namespace fzw::test
