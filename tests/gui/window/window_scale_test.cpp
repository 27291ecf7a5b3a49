// The window at the scale factors players meet (100 % to 200 %): the same layout in window
// pixels, drawn with pictures of a density that covers the scale, and a screenshot per scale.
// The factor comes from QT_SCALE_FACTOR, which the toolkit reads when the application object is
// made, so each scale runs as its own process (one test entry per row of the table).
#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QIcon>
#include <QLineEdit>
#include <QProgressBar>
#include <QWindow>
#include <cmath>
#include <cstdlib>

#include "core/settings.h"
#include "gui/go_button.h"
#include "gui/m_button.h"
#include "gui/news_view.h"
#include "gui/scaled_picture.h"
#include "gui/x_button.h"
#include "window_fixture.h"

namespace fzw::test {
namespace {

struct ScaleRow {
  double scale;
  const char* artifactName;
  QSize deviceSize;     // of the whole window
  double pictureRatio;  // the least device pixel ratio of every picture shown
};

const ScaleRow kScales[] = {
    {1.0, "launcher-window@1x.png", {900, 680}, 1.0},
    {1.25, "launcher-window@1.25x.png", {1125, 850}, 1.25},
    {1.5, "launcher-window@1.5x.png", {1350, 1020}, 1.5},
    {2.0, "launcher-window@2x.png", {1800, 1360}, 2.0},
};

const ScaleRow& currentRow() {
  const char* variable = std::getenv("QT_SCALE_FACTOR");
  const double scale = variable && *variable ? std::atof(variable) : 1.0;
  for (const ScaleRow& row : kScales) {
    if (std::abs(row.scale - scale) < 1e-6) return row;
  }
  ADD_FAILURE() << "no row for QT_SCALE_FACTOR " << scale;
  return kScales[0];
}

class WindowAtScale : public ::testing::Test {
 protected:
  void SetUp() override {
    installWindowSettings(shippedResources());
    emptySavedLogins();
  }
  void TearDown() override { installWindowSettings(testResources()); }

  const ScaleRow& row = currentRow();
};

TEST_F(WindowAtScale, DeviceSizeFollowsTheScale) {
  LauncherWindow window;
  LauncherFrame& frame = *window.frame;
  EXPECT_EQ(frame.size(), QSize(900, 680)) << "the window's own pixels do not change";
  ASSERT_NE(frame.windowHandle(), nullptr);
  EXPECT_DOUBLE_EQ(frame.windowHandle()->devicePixelRatio(), row.scale);
  const QPixmap drawn = frame.grab();
  EXPECT_EQ(drawn.size(), row.deviceSize);
}

TEST_F(WindowAtScale, EveryPictureIsSharpAtTheScale) {
  LauncherWindow window;
  LauncherPanel& p = window.panel();
  struct Shown {
    const char* what;
    QPixmap picture;
    QSize windowPixels;
  };
  std::vector<Shown> pictures = {
      {"background", p.pixmap(Qt::ReturnByValue), QSize(900, 680)},
  };
  for (ImageButton* button :
       std::initializer_list<ImageButton*>{p.xButton, p.mButton, p.goButton}) {
    const char* name = button->metaObject()->className();
    const QSize size = button->size();
    pictures.push_back({name, button->normal, size});
    pictures.push_back({name, button->hover, size});
    pictures.push_back({name, button->depressed, size});
  }
  const QIcon icon = window.frame->windowIcon();
  for (int size : {48, 64, 128, 256}) {
    pictures.push_back(
        {"icon", icon.pixmap(window.frame->windowHandle(), QSize(size, size)), QSize(size, size)});
  }
  for (const Shown& shown : pictures) {
    SCOPED_TRACE(shown.what);
    ASSERT_FALSE(shown.picture.isNull());
    EXPECT_GE(shown.picture.devicePixelRatio(), row.pictureRatio - 1e-9);
    EXPECT_EQ(ScaledPicture::logicalSize(shown.picture), shown.windowPixels);
  }
  EXPECT_EQ(p.goButton->size(), QSize(96, 96)) << "buttons keep their size in window pixels";
  EXPECT_EQ(p.xButton->size(), QSize(36, 36));
}

TEST_F(WindowAtScale, TextKeepsItsSizeInWindowPixels) {
  LauncherWindow window;
  LauncherPanel& p = window.panel();
  for (QWidget* text : std::initializer_list<QWidget*>{p.label, p.pbox, p.rememberMe}) {
    SCOPED_TRACE(text->metaObject()->className());
    text->ensurePolished();
    EXPECT_EQ(text->font().pixelSize(), 13) << "the sheets' 13px are window pixels";
  }
  p.SetStatusLabel("Downloading game files... 4 of 10");
  EXPECT_LE(p.label->heightForWidth(p.label->width()), p.label->height())
      << "the status text still fits its box";
  p.rememberMe->ensurePolished();
  EXPECT_EQ(p.rememberMe->geometry(), QRect(QPoint(515, 400), p.rememberMe->sizeHint()));
}

TEST_F(WindowAtScale, ScreenshotShowsTheDenseBackground) {
  LauncherWindow window;
  ASSERT_TRUE(window.deliver(LauncherMessage::with(
      LAUNCHER_PROGRESS, {std::int64_t{40}, std::string("Downloading game files... 4 of 10")})));
  const QImage shot = window.frame->grab().toImage();
  const QString folder = QString(FZW_BINARY_DIR) + "/artifacts";
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(shot.save(folder + "/" + row.artifactName));

  // Where no control lies, every device pixel is the background picture's own pixel at the
  // picture's density: drawn 1:1 rather than stretched from a smaller one.
  const QPixmap background = window.panel().pixmap(Qt::ReturnByValue);
  const QImage source = background.toImage();
  if (std::abs(background.devicePixelRatio() - row.scale) > 1e-9) return;  // 1.25 draws 1.5
  int differing = 0;
  for (int y = int(560 * row.scale); y < int(660 * row.scale); y += 3) {
    for (int x = int(380 * row.scale); x < int(520 * row.scale); x += 3) {
      if (shot.pixelColor(x, y).rgb() != source.pixelColor(x, y).rgb()) ++differing;
    }
  }
  EXPECT_EQ(differing, 0);
}

}  // namespace
}  // namespace fzw::test
