/*
 * Checks the choice of a staging folder, which rests on comparing the drive of the game folder
 * with that of the temp folder. Both functions work on the text of the paths, and the platform is
 * an argument, so the Windows cases run anywhere.
 */
#include "platform/staging_directory.h"

#include <gtest/gtest.h>

namespace fzw::platform {
namespace {

TEST(StagingDirectoryTest, ReadsTheDriveAsWritten) {
  // A drive is a letter and a colon, or server and share for a network path. The case and the
  // slashes stay as written, and a digit before the colon does not count.
  const struct {
    const char* path;
    const char* drive;
  } cases[] = {
      {"C:\\Games\\Fizzwick", "C:"},
      {"d:/games", "d:"},
      {"C:relative", "C:"},
      {"\\\\server\\share\\games", "\\\\server\\share"},
      {"//server/share/games", "//server/share"},
      {"./", ""},
      {"", ""},
      {"games\\fizzwick", ""},
      {"\\games", ""},
      {"1:\\odd", ""},
  };
  for (const auto& c : cases) EXPECT_EQ(windowsDrive(c.path), c.drive) << c.path;
}

TEST(StagingDirectoryTest, OnlyWindowsWithDifferentDrivesStagesInDotTemp) {
  const struct {
    bool windows;
    const char* base;
    const char* temp;
    bool staged;
  } cases[] = {
      {true, "C:\\Games", "C:\\Users\\p\\AppData\\Local\\Temp\\", false},
      {true, "D:\\Games", "C:\\Users\\p\\AppData\\Local\\Temp\\", true},
      {true, "c:\\Games", "C:\\Temp", true},  // drives are compared as text
      {true, "./", "C:\\Temp", true},         // no drive differs from any drive
      {true, "", "C:\\Temp", true},
      {true, "\\\\nas\\games\\fzw", "C:\\Temp", true},
      {false, "/home/p/games", "/tmp", false},
      {false, "D:\\Games", "C:\\Temp", false},
  };
  for (const auto& c : cases) {
    const auto staging = stagingDirectoryFor(c.windows, c.base, c.temp);
    EXPECT_EQ(staging.has_value(), c.staged) << c.base << " / " << c.temp;
    // An empty result means no separate staging folder; otherwise the path is relative.
    if (staging) {
      EXPECT_EQ(staging->string(), ".temp");
    }
  }
}

}  // namespace
}  // namespace fzw::platform
