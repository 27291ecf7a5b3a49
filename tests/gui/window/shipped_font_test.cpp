// The window on a system without its font: this process sees only serif fonts (FONTCONFIG_FILE,
// set by CMake), as a fresh Wine prefix falls back to one. The font shipped among the resources
// is loaded and the status line lays out as designed.
#include <QApplication>
#include <QFontDatabase>
#include <QFontInfo>
#include <QLabel>

#include <gtest/gtest.h>

#include "core/texts.h"
#include "gui/shipped_font.h"
#include "window_fixture.h"

namespace fzw::test {
namespace {

TEST(ShippedFont, ThePromptIsShownInTheShippedFontOnTwoLinesThatFitTheStatusLine) {
  ASSERT_FALSE(QFontDatabase().families().contains(QLatin1String(ShippedFont::kFamily)))
      << "the system's own fonts would hide whether the shipped one is loaded";
  installWindowSettings(shippedResources());
  LauncherWindow window(false);
  const QLabel& status = *window.panel().label;
  // The height of one line of the status line, as the window lays it out.
  ASSERT_TRUE(window.deliver(
      LauncherMessage::with(LAUNCHER_STATUS, {std::string(texts::GUI_PlayGameFarewell)})));
  const int oneLine = status.heightForWidth(status.width());
  ASSERT_GT(oneLine, 0);
  ASSERT_TRUE(window.deliver(
      LauncherMessage::with(LAUNCHER_STATUS, {std::string(texts::GUI_EnterCredentials)})));
  ASSERT_EQ(window.statusText(), QString::fromUtf8(texts::GUI_EnterCredentials));

  EXPECT_EQ(QFontInfo(status.font()).family().toStdString(), ShippedFont::kFamily);
  EXPECT_EQ(QFontInfo(QApplication::font()).family().toStdString(), ShippedFont::kFamily)
      << "dialogs use it too";
  // "Please enter your username" and "and password.", both inside the label.
  const int needed = status.heightForWidth(status.width());
  EXPECT_EQ(needed, 2 * oneLine);
  EXPECT_LE(needed, status.height());
}

}  // namespace
}  // namespace fzw::test
