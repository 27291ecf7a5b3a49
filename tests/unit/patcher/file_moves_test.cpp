/*
 * Tests the file operations that staging and replacing depend on, using real files in temporary
 * folders. New content is written to a uniquely named file, which later takes the target's place,
 * and leftovers of interrupted runs are cleared by name prefix and age. The remaining tests cover
 * the filesystem comparison and the reading of input, where failures have to surface as
 * filesystem_error and not as a short read.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <set>
#include <string>

#include "platform/file_replace.h"
#include "platform/input_file.h"
#include "platform/staged_leftovers.h"
#include "platform/unique_file.h"
#include "support/temp_dir.h"

namespace fzw::platform {
namespace {

namespace fs = std::filesystem;
using test::readFile;
using test::TempDir;

TEST(UniqueFileTest, CreatesDistinctFilesWithThePrefixThatStayWhenClosed) {
  TempDir dir;
  std::set<fs::path> paths;
  for (int i = 0; i < 20; ++i) {
    UniqueFile file = UniqueFile::create(dir.path(), "fzw-");
    file.write("part one, ", 10);
    file.write("part two", 8);
    file.close();
    EXPECT_EQ(file.path().parent_path(), dir.path());
    EXPECT_EQ(file.path().filename().string().rfind("fzw-", 0), 0u);
    EXPECT_EQ(readFile(file.path()), "part one, part two");
    paths.insert(file.path());
  }
  EXPECT_EQ(paths.size(), 20u);
}

TEST(UniqueFileTest, AMissingDirectoryIsAFileSystemFailure) {
  TempDir dir;
  EXPECT_THROW(UniqueFile::create(dir / "missing", "fzw-"), fs::filesystem_error);
}

// What a run that died left staged goes; what was written within `quietFor`, other names and
// folders stay.
TEST(StagedLeftoversTest, OnlyQuietStagedFilesAreRemoved) {
  TempDir dir;
  const fs::path old = dir.write("fzw-old", "left by a run that died");
  const fs::path recent = dir.write("fzw-recent", "being written");
  dir.write("game.bin", "not staged");
  fs::create_directory(dir / "fzw-folder");
  // Two hours back puts this file beyond the one-hour quiet time, while fzw-recent, just written,
  // stays within it.
  fs::last_write_time(old, fs::file_time_type::clock::now() - std::chrono::hours(2));

  removeStagedLeftovers(dir.path(), "fzw-", std::chrono::hours(1));
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(dir.path())) {
    names.insert(entry.path().filename().string());
  }
  EXPECT_EQ(names, (std::set<std::string>{"fzw-folder", "fzw-recent", "game.bin"}));

  // With a quiet time of zero the recent file is old enough too, so only the prefix and the file
  // type still protect an entry: fzw-folder has the prefix but is a folder.
  removeStagedLeftovers(dir.path(), "fzw-", std::chrono::seconds(0));
  EXPECT_FALSE(fs::exists(recent));
  EXPECT_TRUE(fs::is_directory(dir / "fzw-folder"));
  removeStagedLeftovers(dir / "missing", "fzw-", std::chrono::seconds(0));  // no failure
}

TEST(ReplaceFileTest, TheNewFileTakesThePlaceAndThePermissionsOfTheOld) {
  TempDir dir;
  const fs::path target = dir.write("FZWEngine", "old engine");
  ASSERT_EQ(::chmod(target.c_str(), 0755), 0);
  const fs::path staged = dir.write("fzw-staged", "new engine");
  // The staged file starts with a mode unlike the target's, so the 0755 found at the end can only
  // have been carried over from the old file.
  ASSERT_EQ(::chmod(staged.c_str(), 0600), 0);

  replaceFile(staged, target, dir.path());

  EXPECT_EQ(readFile(target), "new engine");
  EXPECT_FALSE(fs::exists(staged));
  struct stat info {};
  ASSERT_EQ(::stat(target.c_str(), &info), 0);
  // The mask drops the file type bits of st_mode and keeps the permission bits with setuid, setgid
  // and sticky.
  EXPECT_EQ(info.st_mode & 07777, 0755u);
}

TEST(ReplaceFileTest, ADirectoryInTheWayIsAFailureAndNothingMoves) {
  TempDir dir;
  dir.write("target/inside", "keep me");
  const fs::path staged = dir.write("fzw-staged", "new");
  // The staged file has to survive the failure as well, so that the new content is not lost.
  EXPECT_THROW(replaceFile(staged, dir / "target", dir.path()), fs::filesystem_error);
  EXPECT_EQ(readFile(dir / "target/inside"), "keep me");
  EXPECT_EQ(readFile(staged), "new");
}

TEST(SameFilesystemTest, TellsFilesystemsApart) {
  TempDir dir;
  EXPECT_TRUE(sameFilesystem(dir.path(), fs::temp_directory_path()));
  // A path that cannot be examined counts as a different filesystem and does not throw.
  EXPECT_FALSE(sameFilesystem(dir.path(), dir / "missing"));
  // /dev/shm is a memory filesystem on Linux, apart from the disk that holds the temp folder.
  struct stat shm {};
  struct stat temp {};
  // The negative check runs only where /dev/shm exists and has another device number than the temp
  // folder; elsewhere it is skipped, since the expectation would not hold.
  if (::stat("/dev/shm", &shm) == 0 && ::stat(dir.path().c_str(), &temp) == 0 &&
      shm.st_dev != temp.st_dev) {
    EXPECT_FALSE(sameFilesystem(dir.path(), "/dev/shm"));
  }
}

TEST(InputFileTest, AReadErrorIsNotTakenForTheEndOfTheFile) {
  TempDir dir;
  fs::create_directory(dir / "folder");
  char buffer[16];
  // Opening a folder succeeds on Linux; reading it fails.
  EXPECT_THROW(
      {
        InputFile folder(dir / "folder");
        folder.read(buffer, sizeof buffer);
      },
      fs::filesystem_error);
  EXPECT_THROW(InputFile(dir / "missing"), fs::filesystem_error);
}

TEST(InputFileTest, ReadExactlyRefusesAFileThatEndsEarly) {
  TempDir dir;
  InputFile file(dir.write("short", "12345"));
  EXPECT_EQ(file.size(), 5u);
  char buffer[8];
  // Eight bytes are asked of a file of five, so the end comes before the buffer is full.
  EXPECT_THROW(file.readExactly(buffer, sizeof buffer), fs::filesystem_error);
}

}  // namespace
}  // namespace fzw::platform
