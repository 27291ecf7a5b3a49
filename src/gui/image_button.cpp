#include "gui/image_button.h"

#include <QMouseEvent>

#include "core/settings.h"
#include "gui/launcher_panel.h"

namespace fzw {

namespace {

QPixmap loadButtonImage(const QString& name, const char* state) {
  const std::string relative = "resources/" + name.toStdString() + "/" + state + ".png";
  // A missing or unreadable file gives a null image, which is never shown.
  return QPixmap(QString::fromStdString(resource_path(relative).string()));
}

}  // namespace

ImageButton::ImageButton(LauncherPanel* owner, const QString& name) : QLabel(owner), owner(owner) {
  setMouseTracking(true);
  normal = loadButtonImage(name, "normal");
  hover = loadButtonImage(name, "hover");
  depressed = loadButtonImage(name, "depressed");
  isHovering = false;
  isDepressed = false;
  enabled = true;
  setPixmap(normal);
  resize(normal.size());
  setStyleSheet("background:transparent;");
}

void ImageButton::showImage(const QPixmap& image) {
  setPixmap(image);
}

void ImageButton::showImageNow(const QPixmap& image) {
  setPixmap(image);
  repaint();
}

void ImageButton::enterEvent(QEvent*) {
  isHovering = true;
  if (!hover.isNull() && !isDepressed && enabled) showImageNow(hover);
}

void ImageButton::leaveEvent(QEvent*) {
  isHovering = false;
  if (!isDepressed) showImageNow(normal);
}

void ImageButton::mousePressEvent(QMouseEvent* event) {
  event->accept();
  if (!enabled) return;
  isDepressed = true;
  if (!depressed.isNull()) showImage(depressed);
}

void ImageButton::mouseReleaseEvent(QMouseEvent* event) {
  event->accept();
  if (!enabled) {
    showImageNow(normal);
    return;
  }
  isDepressed = false;
  showImageNow(isHovering && !hover.isNull() ? hover : normal);
  Clicked();
}

}  // namespace fzw
