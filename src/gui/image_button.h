#pragma once

#include <QLabel>
#include <QPixmap>
#include <QString>

namespace fzw {

class LauncherPanel;

// A clickable picture with three images (normal, hover, depressed) loaded from
// resources/<name>/. Its own `enabled` flag only changes how it reacts; the widget itself stays
// enabled and looks the same. Presses and releases are consumed, so they never reach the panel
// beneath (a press on a button never drags the window).
class ImageButton : public QLabel {
  Q_OBJECT

 public:
  ImageButton(LauncherPanel* owner, const QString& name);

  // Runs on every accepted release; the base does nothing.
  virtual void Clicked() {}
  // What Enter, Space or an assistive tool's press does: clicks when `enabled`, else nothing.
  void pressFromKeyboard();

  // The panel whose window, controls and queue Clicked uses. (Not called `parent`, which would
  // hide QObject::parent().)
  LauncherPanel* owner;
  QPixmap normal;
  QPixmap hover;
  QPixmap depressed;
  bool isHovering = false;
  bool isDepressed = false;
  bool enabled = true;

 protected:
  void enterEvent(QEvent* event) override;
  void leaveEvent(QEvent* event) override;
  void mousePressEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  // With the keyboard focus, Enter clicks at once and Space clicks when it is let go.
  void keyPressEvent(QKeyEvent* event) override;
  void keyReleaseEvent(QKeyEvent* event) override;
  void focusOutEvent(QFocusEvent* event) override;

  void showImage(const QPixmap& image);
  void showImageNow(const QPixmap& image);
};

}  // namespace fzw
