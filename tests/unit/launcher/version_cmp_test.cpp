/*
 * Tests two parts of the launcher's self-update check: comparing two dotted versions, and choosing
 * the address of the launcher's information document. The comparison has four outcomes: true when
 * the first version is newer, false when it is older or equal, no value when the part counts
 * differ, and an exception when a part it has to read is not a whole number.
 */
#include <gtest/gtest.h>

#include <optional>
#include <stdexcept>

#include "launcher/version_check.h"

namespace fzw {
namespace {

struct CmpCase {
  const char* v1;
  const char* v2;
  std::optional<bool> newer;
};

TEST(VersionCmp, ComparesNumericallyPartByPart) {
  // The 23-digit row differs only in its last digit, so a comparison that saturated or rounded at
  // 64 bits would call the two equal and return false.
  const CmpCase cases[] = {
      {"1.5.8", "1.5.7", true},
      {"1.5.7", "1.5.8", false},
      {"1.5.7", "1.5.7", false},
      {"1.10.0", "1.9.0", true},  // numbers, not text
      {"2.0.0", "10.0.0", false},
      {"1.6", "1.5.7", std::nullopt},  // different part counts: no answer
      {"1.5.7.1", "1.5.7", std::nullopt},
      {"0.0.0", "1.5.7", false},
      {"01.005.7", "1.5.7", false},  // leading zeros allowed
      {"1.5.010", "1.5.9", true},
      {"2", "1", true},
      {"99999999999999999999999.0", "99999999999999999999998.0", true},  // beyond 64 bits
      {"0000000000000000000000001", "2", false},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(versionCmp(c.v1, c.v2), c.newer) << c.v1 << " vs " << c.v2;
  }
}

TEST(VersionCmp, ReadsOnlyUpToTheDecidingPart) {
  // Decided at the first part: the later parts are never read.
  EXPECT_EQ(versionCmp("1.x.y", "2.0.0"), false);
  // 3 against 2 settles it, so "beta" does no harm here, though it would throw if the first parts
  // were equal.
  EXPECT_EQ(versionCmp("3.beta.1", "2.0.0"), true);
  // A part that must be read and is not a whole number is a failure.
  const char* unreadable[][2] = {{"1.5.x", "1.5.7"},  {"1..7", "1.5.7"},   {"1.5.-7", "1.5.7"},
                                 {"1.5. 7", "1.5.7"}, {"1.5.+7", "1.5.7"}, {"", "1"},
                                 {"1.5.7", "1.5.rc"}};
  // The empty text counts as one part, like "1", so it reaches the number check and throws instead
  // of giving no answer.
  for (const auto& pair : unreadable) {
    EXPECT_THROW(versionCmp(pair[0], pair[1]), std::invalid_argument)
        << pair[0] << " vs " << pair[1];
  }
}

TEST(LauncherInfoAddress, PicksTheDocumentOfTheRunningSystem) {
  Settings s;
  s.DefaultJSONLauncherInfo = "https://dl/launcher/windows/fzw_launcher.json";
  s.JSONLauncherDict = {{"win32", "https://dl/launcher/windows/fzw_launcher.json"},
                        {"linux", "https://dl/launcher/linux/fzw_launcher.json"},
                        {"darwin", "https://dl/launcher/mac/fzw_launcher.json"}};
  EXPECT_EQ(launcherInfoAddress(s, "linux"), "https://dl/launcher/linux/fzw_launcher.json");
  EXPECT_EQ(launcherInfoAddress(s, "darwin"), "https://dl/launcher/mac/fzw_launcher.json");
  // A system tag without an entry in the dictionary, the empty tag included, falls back to
  // DefaultJSONLauncherInfo.
  EXPECT_EQ(launcherInfoAddress(s, "freebsd"), "https://dl/launcher/windows/fzw_launcher.json");
  EXPECT_EQ(launcherInfoAddress(s, ""), "https://dl/launcher/windows/fzw_launcher.json");
}

}  // namespace
}  // namespace fzw
