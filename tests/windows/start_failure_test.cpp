// A start that cannot open its log tells the player why (a message box on Windows, watched
// here through the replaceable notice), and the log folder keeps the newest run logs.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "core/log.h"
#include "core/texts.h"
#include "platform/start_failure.h"
#include "support/temp_dir.h"

namespace fzw::test {
namespace {

namespace fs = std::filesystem;

struct Shown {
  std::string title;
  std::string reason;
};

class StartFailure : public ::testing::Test {
 protected:
  StartFailure() {
    previous_ = platform::setStartFailureNotice(
        [this](const std::string& title, const std::string& reason) {
          shown_.push_back({title, reason});
        });
  }
  ~StartFailure() override {
    platform::setStartFailureNotice(previous_);
    setLogSink(nullptr, LogLevel::Warning);
  }

  TempDir base_;
  std::vector<Shown> shown_;
  platform::StartFailureNotice previous_;
};

TEST_F(StartFailure, ALogThatCannotBeOpenedIsShownWithItsReason) {
  const fs::path game = base_.path() / fs::u8path(u8"\u6e38\u620f");
  fs::create_directory(game);
  writeFile(game / "logs_launcher", "a plain file where the folder goes");
  EXPECT_FALSE(startFileLog(game / "logs_launcher", 1));
  ASSERT_EQ(shown_.size(), 1u);
  EXPECT_EQ(shown_[0].title, texts::GUI_WindowTitle);
  EXPECT_NE(shown_[0].reason.find("Cannot start the launcher's log: "), std::string::npos)
      << shown_[0].reason;
  EXPECT_NE(shown_[0].reason.find((game / "logs_launcher").u8string()), std::string::npos)
      << shown_[0].reason;
}

TEST_F(StartFailure, ALogThatOpensShowsNothing) {
  EXPECT_TRUE(startFileLog(base_ / "logs_launcher", 2));
  EXPECT_TRUE(shown_.empty());
}

}  // namespace
}  // namespace fzw::test
