// The real launcher on high-density screens, with the scale factor taken from the X server's
// physical DPI as the toolkit takes it from a desktop, and a login and play with the keyboard
// alone.
#include <gtest/gtest.h>

#include <QDir>
#include <cmath>

#include "launcher_test_fixture.h"

namespace fzw::e2e {
namespace {

class ScreenAndKeyboardTest : public LauncherTest {};

struct DenseScreen {
  int dotsPerInch;
  double systemFactor;  // the screen's DPI over 96, as the toolkit computes it
  bool windowFitsAtThatFactor;
};

TEST_F(ScreenAndKeyboardTest, WindowTakesTheUnroundedFactorAndAlwaysFitsTheScreen) {
  serve({&releaseOne()});
  const QSize screen(1920, 1080);
  const DenseScreen screens[] = {{144, 1.5, true}, {168, 1.75, false}};
  for (const DenseScreen& dense : screens) {
    SCOPED_TRACE(std::to_string(dense.dotsPerInch) + " dpi");
    XDisplay display(screen.width(), screen.height(), dense.dotsPerInch);
    WindowDriver driver(display.name());
    auto launcher = startLauncher(display, driver, {{"QT_USE_PHYSICAL_DPI", "1"}});
    const QSize window = driver.size(launcher->window());
    const QPoint corner = driver.origin(launcher->window());
    const QString folder = QString(FZW_BINARY_DIR) + "/artifacts";
    ASSERT_TRUE(QDir().mkpath(folder));
    driver.screenshot().save(folder + QString("/launcher-xvfb-%1dpi.png").arg(dense.dotsPerInch));

    if (dense.windowFitsAtThatFactor) {
      // The X server rounds the screen's size to whole millimetres, so the factor is within a
      // few thousandths of the DPI's; rounding would have made it 1 or 2.
      EXPECT_NEAR(window.width(), 900 * dense.systemFactor, 4);
      EXPECT_NEAR(window.height(), 680 * dense.systemFactor, 4);
    } else {
      // Too tall at 1.75 (1190 pixels): the largest factor at which it fits instead, the
      // screen's height over the window's.
      EXPECT_LE(window.height(), screen.height());
      EXPECT_GE(window.height(), screen.height() - 2);
      EXPECT_NEAR(window.width(), 900.0 * window.height() / 680.0, 2);
    }
    EXPECT_GE(corner.x(), 0);
    EXPECT_GE(corner.y(), 0);
    EXPECT_LE(corner.x() + window.width(), screen.width());
    EXPECT_LE(corner.y() + window.height(), screen.height()) << "the go button must be visible";
  }
}

TEST_F(ScreenAndKeyboardTest, LogInAndPlayWithTheKeyboardAlone) {
  serve({&releaseOne()});
  auto launcher = startLauncher();
  ASSERT_TRUE(waitForStatus(*launcher, shown::kPrompt));
  WindowDriver& driver = world().driver;
  // No window manager gives the window the focus; a desktop would on start.
  driver.focus(launcher->window());

  // The account box has the focus at start; Tab goes on to the password box, Remember Me and
  // the go button, which Space presses.
  driver.type(accounts::kPlain);
  driver.key("Tab");
  driver.type(accounts::kPlainPassword);
  driver.key("Tab");
  driver.key("Tab");
  driver.key("space");

  ASSERT_TRUE(launcher->waitForHidden()) << launcher->standardError();
  ASSERT_TRUE(waitForEngineRecords(1));
  const auto records = engineRecords();
  EXPECT_EQ(records[0].gameServer, accounts::kPlainServer);
  EXPECT_EQ(records[0].persistCookie, std::nullopt) << "Remember Me was passed over";
  launcher->leaveGame(EngineExit::Done);
  ASSERT_TRUE(launcher->waitForShown());
  EXPECT_TRUE(waitForStatus(*launcher, shown::kFarewell));
}

}  // namespace
}  // namespace fzw::e2e
