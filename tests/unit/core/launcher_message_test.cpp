/*
 * Pins down the launcher messages: the numeric codes, the two forms a message can take, and what
 * the payload accessors return when a value is not there. The expected texts of describe show the
 * forms apart, a bare number against a bracketed record.
 */
#include "core/launcher_message.h"

#include <gtest/gtest.h>

namespace fzw {
namespace {

TEST(LauncherMessage, CodesKeepTheirFixedValues) {
  const std::pair<int, int> codes[] = {
      {LAUNCHER_ERROR, 0},           {LAUNCHER_VERSION_UPDATE, 1}, {LAUNCHER_REQUEST_TFA, 2},
      {LAUNCHER_STATUS, 3},          {LAUNCHER_PROGRESS, 4},       {LAUNCHER_PLAY_RETRY, 5},
      {LAUNCHER_ENABLE_CONTROLS, 6}, {LAUNCHER_CLEAR_PASSWORD, 7}, {LAUNCHER_SAVE_USER, 8},
      {LAUNCHER_HIDE, 997},          {LAUNCHER_SHOW, 998},         {LAUNCHER_EXIT, 999}};
  for (auto [code, value] : codes) {
    EXPECT_EQ(code, value);
    EXPECT_TRUE(isKnownMessageType(code));
  }
  // The unknown codes sit right beside the known ones: 9 follows 8, 996 comes before 997 and 1000
  // follows 999.
  for (int unknown : {9, 10, 11, -1, 996, 1000}) EXPECT_FALSE(isKnownMessageType(unknown));
}

TEST(LauncherMessage, BareCodeAndOneElementRecordDifferOnlyInForm) {
  auto bare = LauncherMessage::bare(LAUNCHER_EXIT);
  auto record = LauncherMessage::with(LAUNCHER_EXIT);
  EXPECT_EQ(bare.code, record.code);
  EXPECT_EQ(bare.length(), 1u);
  EXPECT_EQ(record.length(), 1u);
  EXPECT_FALSE(bare == record);
  EXPECT_EQ(describe(bare), "999");
  EXPECT_EQ(describe(record), "(999)");
}

TEST(LauncherMessage, PayloadAccessorsToleratesMissingValues) {
  auto error = LauncherMessage::with(LAUNCHER_ERROR, {std::string("boom"), true});
  // The length counts the code too, so two payload values make 3, while the accessors count from
  // the first payload value: index 2 is already past the end and reads as false.
  EXPECT_EQ(error.length(), 3u);
  EXPECT_EQ(error.textAt(0), "boom");
  EXPECT_TRUE(error.flagAt(1));
  EXPECT_FALSE(error.flagAt(2));
  auto progress = LauncherMessage::with(LAUNCHER_PROGRESS, {std::int64_t{-1}});
  EXPECT_EQ(progress.integerAt(0), -1);
  EXPECT_TRUE(std::holds_alternative<std::monostate>(progress.at(1)));
  EXPECT_EQ(describe(error), "(0, 'boom', True)");
}

}  // namespace
}  // namespace fzw
