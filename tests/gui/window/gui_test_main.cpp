// Entry of the window tests: the real application object on the offscreen platform, the saved
// accounts in a fresh PATCHER_BASE (kept in the .users file: no session bus, so no credential
// store), and the test pictures as resources.
#include <gtest/gtest.h>

#include <cstdlib>

#include "gui/launcher_application.h"
#include "support/temp_dir.h"
#include "window_fixture.h"

int main(int argc, char** argv) {
  setenv("QT_QPA_PLATFORM", "offscreen", 0);
  // The offscreen screen reports 100 DPI where a desktop at 100 % reports 96; with the unrounded
  // factor that would scale every test by 1.04. Rounded, its own factor is 1, so that
  // QT_SCALE_FACTOR alone sets the (unrounded) scale a test runs at.
  setenv("QT_SCALE_FACTOR_ROUNDING_POLICY", "Round", 0);
  unsetenv("DBUS_SESSION_BUS_ADDRESS");
  fzw::test::TempDir patcherBase("fzw-gui-base-");
  setenv("PATCHER_BASE", patcherBase.path().c_str(), 1);
  ::testing::InitGoogleTest(&argc, argv);
  fzw::LauncherApplication app(argc, argv);
  fzw::test::installWindowSettings(fzw::test::testResources());
  return RUN_ALL_TESTS();
}
