// The window as built: every control's place, size, order, style and text, and a rendering of
// the real window with the shipped pictures.
#include <gtest/gtest.h>

#include <QCheckBox>
#include <QComboBox>
#include <QDir>
#include <QIcon>
#include <QLineEdit>
#include <QListView>
#include <QProgressBar>
#include <QTest>
#include <filesystem>

#include "accounts/credential_store.h"
#include "accounts/saved_logins_store.h"
#include "accounts/saved_logins_store_testing.h"
#include "core/settings.h"
#include "gui/go_button.h"
#include "gui/m_button.h"
#include "gui/news_view.h"
#include "gui/scaled_picture.h"
#include "gui/x_button.h"
#include "support/tls_test_server.h"
#include "window_fixture.h"

namespace fzw::test {
namespace {

// Shared by the news title, the status line and the version label. The tests compare it as exact
// text, so its spacing counts too.
const char* const kLabelSheet = "QLabel { color:white; font-size: 13px; }";

// Removes the file and then drops what the store holds in memory, as either one alone could bring
// old accounts back. The path comes from settings(), so the wanted settings must be installed
// first. A file that does not exist is no error.
void emptyStore() {
  std::filesystem::remove(settings().UsernameStore);
  reset_saved_logins_store(systemCredentialStore(), std::chrono::seconds(5));
}

// Runs the window with the shipped pictures instead of the test ones. The settings outlive a
// single test, so TearDown puts the test resources back for whatever runs next.
class WindowLayout : public ::testing::Test {
 protected:
  void SetUp() override {
    installWindowSettings(shippedResources());
    emptyStore();
  }
  void TearDown() override { installWindowSettings(testResources()); }
};

// One row per control, listed in the order of creation. The field name is used only to label
// failures.
struct Placement {
  const char* field;
  QWidget* widget;
  const char* className;
  QRect geometry;  // an empty size means "the size of its normal picture"
  QString styleSheet;
};

TEST_F(WindowLayout, EveryControlInItsPlaceAndOrder) {
  LauncherWindow window;
  LauncherPanel& p = window.panel();
  // The rows hold pointers into the panel, so the window must exist before the table is made. The
  // check box takes its expected size from its own size hint, which depends on the font.
  const std::vector<Placement> placements = {
      {"xButton", p.xButton, "fzw::XButton", QRect(740, 49, 0, 0), "background:transparent;"},
      {"newsTitle", p.newsTitle, "QLabel", QRect(180, 140, 100, 100), kLabelSheet},
      {"news", p.news, "fzw::NewsView", QRect(55, 205, 285, 145),
       "QTextBrowser { background: transparent; border: 0; } "
       "QTextEdit { background: transparent; border: 0; }"},
      {"label", p.label, "QLabel", QRect(548, 140, 187, 75), kLabelSheet},
      {"progress", p.progress, "QProgressBar", QRect(548, 200, 175, 15), ""},
      {"mButton", p.mButton, "fzw::MButton", QRect(685, 49, 0, 0), "background:transparent;"},
      {"rememberMe", p.rememberMe, "QCheckBox", QRect(QPoint(515, 400), p.rememberMe->sizeHint()),
       "QCheckBox { color:white; font-size: 13px; }"},
      {"ubox", p.ubox, "QComboBox", QRect(515, 323, 214, 29),
       "QComboBox { border: none; background-color: #181818; color: white; }"},
      {"pbox", p.pbox, "QLineEdit", QRect(515, 364, 214, 29),
       "QLineEdit { font-size: 13px; border: none; background-color: #181818; color: white; }"},
      {"goButton", p.goButton, "fzw::GoButton", QRect(747, 345, 0, 0), "background:transparent;"},
      {"versionLabel", p.versionLabel, "QLabel", QRect(100, 130, 187, 23), kLabelSheet},
  };

  // QObject keeps children in the order they were added, though raising or lowering a widget moves
  // it in that list. The cast skips children that are not widgets, such as the poll timer.
  std::vector<QWidget*> createdOrder;
  for (QObject* child : p.children()) {
    if (auto* widget = qobject_cast<QWidget*>(child)) createdOrder.push_back(widget);
  }
  // This must hold before the loop, which uses one index for both lists.
  ASSERT_EQ(createdOrder.size(), placements.size());
  for (std::size_t i = 0; i < placements.size(); ++i) {
    const Placement& expected = placements[i];
    SCOPED_TRACE(expected.field);
    EXPECT_EQ(createdOrder[i], expected.widget) << "created out of order (later lies on top)";
    EXPECT_EQ(QString(expected.widget->metaObject()->className()), expected.className);
    QRect geometry = expected.geometry;
    // The size is empty in the rows of the three picture buttons. Only a row whose widget is an
    // ImageButton may leave it so, because the static_cast below does not check the type.
    if (geometry.isEmpty()) {
      const auto* button = static_cast<ImageButton*>(expected.widget);
      ASSERT_FALSE(button->normal.isNull()) << "the shipped picture is missing";
      // Only the size is filled in and the corner stays: the go button is still expected at 747,
      // 345.
      geometry.setSize(ScaledPicture::logicalSize(button->normal));
    }
    EXPECT_EQ(expected.widget->geometry(), geometry);
    EXPECT_EQ(expected.widget->styleSheet(), expected.styleSheet);
  }
  // The viewport is a widget of its own inside the news view and has to carry the same sheet.
  EXPECT_EQ(p.news->viewport()->styleSheet(), p.news->styleSheet());
}

TEST_F(WindowLayout, FrameAndPanel) {
  LauncherWindow window;
  LauncherFrame& frame = *window.frame;
  EXPECT_EQ(frame.windowTitle(), QString("Fizzwick Launcher"));
  // The mask tests this one flag and lets the window have others.
  EXPECT_TRUE(frame.windowFlags() & Qt::FramelessWindowHint);
  EXPECT_TRUE(frame.testAttribute(Qt::WA_TranslucentBackground));
  EXPECT_EQ(frame.size(), QSize(900, 680));
  EXPECT_EQ(frame.styleSheet(),
            QString("QProgressBar { color: white; } "
                    "QMainWindow { background: transparent; font-family: \"Liberation Sans\"; }"));
  // The four window sizes, in device pixels: the icon ships at 1x and at 2x, taken wherever the
  // window scales at all.
  const int density = qApp->devicePixelRatio() > 1.0 ? 2 : 1;
  // At density 1 the list is 48, 64, 128 and 256, and at density 2 it is 96, 128, 256 and 512. The
  // icon must report the sizes in this order.
  QList<QSize> iconSizes;
  for (int size : {48, 64, 128, 256}) iconSizes << QSize(size, size) * density;
  EXPECT_EQ(frame.windowIcon().availableSizes(), iconSizes);

  LauncherPanel& panel = window.panel();
  EXPECT_EQ(frame.centralWidget(), nullptr) << "the panel is a plain child, not the central one";
  EXPECT_EQ(panel.parentWidget(), &frame);
  // The panel starts at the frame's corner and fills it, so panel and frame coordinates are the
  // same.
  EXPECT_EQ(panel.geometry(), QRect(0, 0, 900, 680));
  EXPECT_TRUE(panel.hasMouseTracking());
  EXPECT_EQ(ScaledPicture::logicalSize(panel.pixmap(Qt::ReturnByValue)), QSize(900, 680));
  EXPECT_EQ(panel.frame, &frame);
  EXPECT_FALSE(panel.dragging);
  EXPECT_TRUE(panel.isVisible());
  EXPECT_TRUE(frame.isVisible());
}

TEST_F(WindowLayout, TextsAndSettingsOfTheControls) {
  LauncherWindow window;
  LauncherPanel& p = window.panel();
  EXPECT_EQ(p.newsTitle->text(), QString("<h1>News</h1>"));
  EXPECT_EQ(p.versionLabel->text(),
            QString::fromStdString("Gloamburg Launcher v" + settings().Version));
  EXPECT_EQ(p.label->alignment(), Qt::AlignTop | Qt::AlignHCenter);
  EXPECT_TRUE(p.label->wordWrap());
  EXPECT_EQ(p.label->text(), QString()) << "the status line is empty until a message comes";
  EXPECT_EQ(p.progress->minimum(), 0);
  EXPECT_EQ(p.progress->maximum(), 100);
  // The window itself is shown by now, so the bar must have been hidden on its own account.
  EXPECT_FALSE(p.progress->isVisible());
  EXPECT_EQ(p.rememberMe->text(), QString("Remember Me"));
  EXPECT_FALSE(p.rememberMe->isChecked());
  EXPECT_TRUE(p.ubox->isEditable());
  EXPECT_EQ(p.ubox->toolTip(), QString("Enter your Fizzwick account username here (or choose a "
                                       "saved account from the dropdown)"));
  // The cast gives null if the drop-down uses another kind of view, and the ASSERT then stops
  // before the sheet is read.
  auto* list = qobject_cast<QListView*>(p.ubox->view());
  ASSERT_NE(list, nullptr);
  EXPECT_EQ(list->styleSheet(), QString("QListView::item{height: 40px}"));
  EXPECT_EQ(p.pbox->echoMode(), QLineEdit::Password);
  EXPECT_EQ(p.pbox->toolTip(), QString("Enter your Fizzwick account password here"));
  EXPECT_TRUE(window.controlsEditable());

  // The sheets take effect: white text on the labels and the check box.
  p.label->ensurePolished();
  p.rememberMe->ensurePolished();
  // Polishing applies the style sheet to the palette. Without it the default colours might still
  // be read here.
  EXPECT_EQ(p.label->palette().color(QPalette::WindowText), QColor(Qt::white));
  EXPECT_EQ(p.rememberMe->palette().color(QPalette::WindowText), QColor(Qt::white));
}

TEST_F(WindowLayout, VersionLabelWithoutVersionSaysDev) {
  // Replaces the settings from SetUp, this time with an empty version. It has to come before the
  // window, which makes its label text while it is built.
  installWindowSettings(shippedResources(), kDeadSiteBase, std::string());
  LauncherWindow window;
  EXPECT_EQ(window.panel().versionLabel->text(), QString("Gloamburg Launcher vdev"));
}

const char* const kNewsPage = R"(<html><body>
<p><b style="color:#ffcf6e">The Lantern Fair returns!</b><br>
Lanterns are lit along Mistwick Lane all week. <a href="/news/lantern-fair">Read more</a></p>
<p><b style="color:#ffcf6e">Patch 1.5.7 notes</b><br>
Faster patching and a new look for the launcher. <a href="/news/patch-1-5-7">Details</a></p>
</body></html>)";

// Sets up a news site, a saved account and a running download, so that the picture shows every
// part of the window filled in.
TEST_F(WindowLayout, RendersTheRealWindow) {
  // Declared before the window, so the server is still there until the window has been destroyed.
  TlsTestServer newsSite;
  newsSite.setCannedResponse("/news/launcher",
                             {200, {{"Content-Type", "text/html; charset=utf-8"}}, kNewsPage});
  ScopedEnv trust = newsSite.trustCa();
  installWindowSettings(shippedResources(), "https://" + newsSite.hostPort());
  // The settings have just been replaced, and the store takes its file path from them, so it is
  // emptied once more.
  emptyStore();
  get_saved_logins();
  ASSERT_TRUE(save_login("Sprocket", "remembered-cookie"));
  // The window shows the selected account when it starts, so the choice is made before the window
  // is built.
  select_login("Sprocket");

  LauncherWindow window;
  ASSERT_TRUE(window.deliver(LauncherMessage::with(
      LAUNCHER_PROGRESS, {std::int64_t{40}, std::string("Downloading game files... 4 of 10")})));
  ASSERT_EQ(window.panel().ubox->currentText(), QString("Sprocket"));
  ASSERT_TRUE(window.panel().rememberMe->isChecked());
  ASSERT_TRUE(window.panel().news->toPlainText().contains("The Lantern Fair returns!"));

  const QImage shot = window.frame->grab().toImage();
  // The picture is kept below the build directory, where it can be looked at after the run. mkpath
  // also succeeds if the folder is already there.
  const QString folder = QString(FZW_BINARY_DIR) + "/artifacts";
  ASSERT_TRUE(QDir().mkpath(folder));
  ASSERT_TRUE(shot.save(folder + "/launcher-window.png"));
  // The grab is in device pixels, so this size holds at a scale of 1, where one coordinate also
  // means the same point in both pictures.
  EXPECT_EQ(shot.size(), QSize(900, 680));
  // The background picture is what the window shows where no control lies.
  const QImage background(
      QString::fromStdString(resource_path("resources/Background.png").string()));
  ASSERT_FALSE(background.isNull());
  // The point at row 620 is far below the check box at 400, so nothing covers the background
  // there. rgb() leaves out the transparency and compares the colour alone.
  EXPECT_EQ(shot.pixelColor(450, 620).rgb(), background.pixelColor(450, 620).rgb());
}

}  // namespace
}  // namespace fzw::test
