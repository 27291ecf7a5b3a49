#include "gui/launcher_frame.h"

#include <QCloseEvent>
#include <QIcon>

#include "gui/focus_ring.h"
#include "gui/launcher_panel.h"
#include "gui/launcher_styles.h"
#include "gui/scaled_picture.h"
#include "gui/shipped_font.h"

namespace fzw {

namespace {

// The shipped 16, 32 and 96 pixel icons are for installers and shortcuts, not the window. Each
// size is drawn at the density of the screens, so it is sharp where they scale.
QIcon launcherIcon() {
  QIcon icon;
  for (int size : {48, 64, 128, 256}) {
    const std::string name =
        "resources/icons/icon_" + std::to_string(size) + "x" + std::to_string(size) + ".png";
    const QPixmap picture = ScaledPicture::load(name);
    if (!picture.isNull()) icon.addPixmap(picture);
  }
  return icon;
}

}  // namespace

LauncherFrame::LauncherFrame(const QString& title, LauncherToGuiQueue& input,
                             GuiToLauncherQueue& output)
    : QMainWindow(nullptr, Qt::FramelessWindowHint) {
  // Before any widget measures its text.
  ShippedFont::install();
  setWindowTitle(title);
  resize(900, 680);
  setWindowIcon(launcherIcon());
  setStyleSheet(LAUNCHER_CSS);
  setAttribute(Qt::WA_TranslucentBackground);
  panel = new LauncherPanel(this, input, output);
  new FocusRing(this, panel);
  show();
}

void LauncherFrame::closeEvent(QCloseEvent* event) {
  emit closing();
  QMainWindow::closeEvent(event);
}

}  // namespace fzw
