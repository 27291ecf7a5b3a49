/*
 * Turns a picture label into a push button for the pointer, the keyboard and assistive tools. The
 * hovering and depressed flags choose which picture is shown, and the separate `enabled` flag
 * decides whether an activation counts. Each accepted activation ends in Clicked(), which
 * subclasses override.
 */
#include "gui/image_button.h"

#include <QAccessible>
#include <QKeyEvent>
#include <QMouseEvent>

#include "gui/image_button_accessible.h"
#include "gui/launcher_panel.h"
#include "gui/scaled_picture.h"

namespace fzw {

namespace {

QPixmap loadButtonImage(const QString& name, const char* state) {
  // A missing or unreadable file gives a null image, which is never shown.
  return ScaledPicture::load("resources/" + name.toStdString() + "/" + state + ".png");
}

bool isActivationKey(int key) {
  return key == Qt::Key_Space || key == Qt::Key_Return || key == Qt::Key_Enter ||
         key == Qt::Key_Select;
}

}  // namespace

ImageButton::ImageButton(LauncherPanel* owner, const QString& name) : QLabel(owner), owner(owner) {
  ImageButtonAccessible::installFactory();
  setMouseTracking(true);
  normal = loadButtonImage(name, "normal");
  hover = loadButtonImage(name, "hover");
  depressed = loadButtonImage(name, "depressed");
  isHovering = false;
  isDepressed = false;
  enabled = true;
  setPixmap(normal);
  resize(ScaledPicture::logicalSize(normal));
  setStyleSheet("background:transparent;");
}

void ImageButton::showImage(const QPixmap& image) {
  setPixmap(image);
}

// Paints before returning, so the new picture is on screen even when the caller goes straight on
// to slow work in Clicked().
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
  // The flag and picture are reset before Clicked(), because the handler may set them again:
  // GoButton's can end in showBusy(true), which a later reset would undo.
  isDepressed = false;
  showImageNow(isHovering && !hover.isNull() ? hover : normal);
  Clicked();
}

void ImageButton::keyPressEvent(QKeyEvent* event) {
  if (!isActivationKey(event->key())) {
    QLabel::keyPressEvent(event);
    return;
  }
  event->accept();
  if (event->isAutoRepeat() || !enabled) return;
  // Enter acts at once; Space, like a pointer button, shows the depressed picture until it is
  // let go.
  if (event->key() == Qt::Key_Space) {
    isDepressed = true;
    if (!depressed.isNull()) showImageNow(depressed);
    return;
  }
  pressFromKeyboard();
}

void ImageButton::keyReleaseEvent(QKeyEvent* event) {
  if (event->key() != Qt::Key_Space) {
    QLabel::keyReleaseEvent(event);
    return;
  }
  event->accept();
  // A release counts only after a press seen here: focusOutEvent clears the flag, so a Space let
  // go after the focus has left and come back does nothing.
  if (event->isAutoRepeat() || !isDepressed) return;
  if (!enabled) {
    showImageNow(normal);
    return;
  }
  pressFromKeyboard();
}

// A disabled button keeps its flag, since GoButton::showBusy holds it down while a login waits.
void ImageButton::focusOutEvent(QFocusEvent* event) {
  // A Space held while the focus moves away is no click.
  if (isDepressed && enabled) {
    isDepressed = false;
    showImageNow(isHovering && !hover.isNull() ? hover : normal);
  }
  QLabel::focusOutEvent(event);
}

void ImageButton::pressFromKeyboard() {
  if (!enabled) return;
  isDepressed = false;
  showImageNow(isHovering && !hover.isNull() ? hover : normal);
  Clicked();
}

}  // namespace fzw
