// The choice of the window's scale factor for a screen, and of a picture's density for a device
// pixel ratio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>

#include "gui/scaled_picture.h"
#include "gui/toolkit_environment.h"
#include "gui/window_scale.h"
#include "support/temp_dir.h"

namespace fzw::test {
namespace {

struct FitCase {
  const char* screen;
  double systemFactor;
  QSizeF available;  // device pixels
  double chosen;
};

TEST(WindowScale, KeepsTheSystemFactorWhereTheWindowFitsElseTheLargestThatFits) {
  const FitCase cases[] = {
      {"1920x1080 at 100 %", 1.0, {1920, 1080}, 1.0},
      {"1920x1080 at 125 %", 1.25, {1920, 1040}, 1.25},
      {"1920x1080 at 150 %", 1.5, {1920, 1080}, 1.5},
      {"1920x1080 at 150 % with a 40 px panel", 1.5, {1920, 1040}, 1.5},
      {"1920x1080 at 175 %", 1.75, {1920, 1080}, 1.588},
      {"1920x1080 at 200 % with a 48 px panel", 2.0, {1920, 1032}, 1.517},
      {"2560x1440 at 200 %", 2.0, {2560, 1400}, 2.0},
      {"1366x768 at 125 %", 1.25, {1366, 728}, 1.07},
      {"1366x768 at 150 %", 1.5, {1366, 768}, 1.129},
      {"1280x600: never below 1", 1.5, {1280, 600}, 1.0},
      {"3840x2160 at 250 %", 2.5, {3840, 2120}, 2.5},
      {"a factor below 1 is left alone", 0.75, {800, 500}, 0.75},
      {"no area known", 1.75, {0, 0}, 1.75},
  };
  for (const FitCase& c : cases) {
    SCOPED_TRACE(c.screen);
    const double chosen = WindowScale::fittingFactor(c.systemFactor, c.available);
    EXPECT_NEAR(chosen, c.chosen, 0.0011);
    EXPECT_LE(chosen, std::max(1.0, c.systemFactor));
    if (chosen > 1.0 && !c.available.isEmpty()) {
      EXPECT_LE(std::lround(900 * chosen), c.available.width());
      EXPECT_LE(std::lround(680 * chosen), c.available.height());
    }
  }
}

// The programs the launcher starts must not inherit the window's settings: every variable the
// launcher set for its toolkit is put back as it was, removed where it was unset, and a
// player's own GL choice is never replaced.
TEST(ToolkitEnvironment, PutsEveryVariableBackAsItWas) {
  for (const char* before : {static_cast<const char*>(nullptr), "", "2"}) {
    SCOPED_TRACE(before ? before : "unset");
    ScopedEnv scaleFactor("QT_SCALE_FACTOR", before);
    ScopedEnv glIntegration("QT_XCB_GL_INTEGRATION", before);
    WindowScale::useGlobalFactor(1.25);
    WindowScale::useGlobalFactor(1.5);  // a second change keeps the first original
    ToolkitEnvironment::setUnlessSet("QT_XCB_GL_INTEGRATION", "none");
    EXPECT_EQ(qgetenv("QT_SCALE_FACTOR"), QByteArray("1.5"));
    EXPECT_EQ(qgetenv("QT_XCB_GL_INTEGRATION"), QByteArray(before ? before : "none"));
    ToolkitEnvironment::restore();
    for (const char* name : {"QT_SCALE_FACTOR", "QT_XCB_GL_INTEGRATION"}) {
      EXPECT_EQ(qEnvironmentVariableIsSet(name), before != nullptr) << name;
      if (before) {
        EXPECT_EQ(qgetenv(name), QByteArray(before)) << name;
      }
    }
  }
}

TEST(ScaledPicture, DensityCoversTheRatio) {
  const std::pair<double, double> cases[] = {{0.5, 1.0}, {1.0, 1.0},    {1.1, 1.5},   {1.25, 1.5},
                                             {1.5, 1.5}, {1.4985, 1.5}, {1.505, 1.5}, {1.75, 2.0},
                                             {2.0, 2.0}, {3.0, 2.0}};
  for (const auto& [ratio, density] : cases) {
    EXPECT_EQ(ScaledPicture::densityFor(ratio), density) << ratio;
  }
}

TEST(ScaledPicture, VariantNames) {
  EXPECT_EQ(ScaledPicture::variantName("resources/Background.png", 1.0),
            "resources/Background.png");
  EXPECT_EQ(ScaledPicture::variantName("resources/Background.png", 1.5),
            "resources/Background@1.5x.png");
  EXPECT_EQ(ScaledPicture::variantName("resources/GoButton/normal.png", 2.0),
            "resources/GoButton/normal@2x.png");
  EXPECT_EQ(ScaledPicture::variantName("resources.d/icon", 2.0), "resources.d/icon@2x");
}

}  // namespace
}  // namespace fzw::test
