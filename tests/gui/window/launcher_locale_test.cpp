// The window on a German desktop. The test runs under LANG=de_DE.UTF-8, which the application
// object adopts at start as it would a desktop's: from then on the C library writes "1,2". The
// numbers the window shows keep their point.
#include <gtest/gtest.h>

#include <QLocale>
#include <QProgressBar>
#include <cstdint>
#include <string>

#include "gui/scaled_picture.h"
#include "patcher/patch_progress.h"
#include "support/german_locale.h"
#include "window_fixture.h"

namespace fzw::test {
namespace {

class GermanDesktop : public ::testing::Test {
 protected:
  void SetUp() override {
    FZW_REQUIRE_COMMA_LOCALE();
    emptySavedLogins();
  }
};

TEST_F(GermanDesktop, TheStatusLineShowsTheSpeedWithAPoint) {
  LauncherWindow window;
  ASSERT_TRUE(window.deliver(LauncherMessage::with(
      LAUNCHER_PROGRESS, {std::int64_t{40}, progressText(3, 120, (4.0 + 6.0) / 8)})));
  EXPECT_EQ(window.statusText(), QString("Updated 3 / 120 (1.2 MiB/s)"));
  EXPECT_EQ(window.panel().progress->text(), QString("40%"));
}

// The file name of a picture drawn for a higher density, under a global C++ locale as well.
TEST_F(GermanDesktop, PictureVariantsAreNamedWithAPoint) {
  GermanLocale german;
  ASSERT_TRUE(german.active());
  EXPECT_EQ(ScaledPicture::variantName("resources/Background.png", 1.5),
            "resources/Background@1.5x.png");
  EXPECT_EQ(ScaledPicture::variantName("resources/Background.png", 2.0),
            "resources/Background@2x.png");
}

// A locale with digits of its own: the bar's percentage still reads "40%".
TEST(ProgressBarLocale, ThePercentageKeepsItsDigitsUnderAnyLocale) {
  emptySavedLogins();
  const QLocale before;
  QLocale::setDefault(QLocale(QLocale::Arabic, QLocale::Egypt));
  {
    LauncherWindow window;
    ASSERT_TRUE(window.deliver(LauncherMessage::with(LAUNCHER_PROGRESS, {std::int64_t{40}})));
    EXPECT_EQ(window.panel().progress->text(), QString("40%"));
  }
  QLocale::setDefault(before);
}

}  // namespace
}  // namespace fzw::test
