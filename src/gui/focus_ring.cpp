/*
 * Keeps a rounded outline around the focused control inside one area of the window. The
 * application's focus signal picks the target, an event filter on it reports moves, resizes and
 * visibility changes, and both paths end in placing the ring again. The current target alone
 * carries the filter, so it is moved whenever the focus does.
 */
#include "gui/focus_ring.h"

#include <QApplication>
#include <QEvent>
#include <QPainter>

namespace fzw {

namespace {

// The gold of the artwork's highlights: it stands out on the dark background and on the boxes.
const QColor kRingColour(0xff, 0xcf, 0x6e);

}  // namespace

FocusRing::FocusRing(QWidget* parent, QWidget* area) : QWidget(parent), area_(area) {
  setAttribute(Qt::WA_TransparentForMouseEvents);
  setAttribute(Qt::WA_NoSystemBackground);
  setFocusPolicy(Qt::NoFocus);
  hide();
  connect(qApp, &QApplication::focusChanged, this,
          [this](QWidget*, QWidget* focused) { follow(focused); });
}

void FocusRing::follow(QWidget* focused) {
  if (target_) target_->removeEventFilter(this);
  const bool inside = focused && focused != area_ && area_->isAncestorOf(focused);
  target_ = inside ? focused : nullptr;
  if (!target_) {
    hide();
    return;
  }
  target_->installEventFilter(this);
  place();
}

void FocusRing::place() {
  if (!target_ || !target_->isVisible()) {
    hide();
    return;
  }
  const QPoint corner = target_->mapTo(parentWidget(), QPoint(0, 0));
  // With a margin of 3, a 214 x 29 control at (515, 323) gets a 220 x 35 ring at (512, 320).
  setGeometry(QRect(corner, target_->size()).adjusted(-kMargin, -kMargin, kMargin, kMargin));
  raise();
  show();
}

bool FocusRing::eventFilter(QObject* watched, QEvent* event) {
  if (watched == target_) {
    switch (event->type()) {
      case QEvent::Move:
      case QEvent::Resize:
      case QEvent::Show:
      case QEvent::Hide:
        place();
        break;
      default:
        break;
    }
  }
  return QWidget::eventFilter(watched, event);
}

void FocusRing::paintEvent(QPaintEvent*) {
  QPainter painter(this);
  painter.setRenderHint(QPainter::Antialiasing);
  painter.setPen(QPen(kRingColour, 2));
  painter.setBrush(Qt::NoBrush);
  // Inset by half the pen's width, so the widget's edge does not clip the stroke.
  painter.drawRoundedRect(QRectF(rect()).adjusted(1, 1, -1, -1), 3, 3);
}

}  // namespace fzw
