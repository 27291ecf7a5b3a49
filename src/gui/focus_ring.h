#pragma once

#include <QPointer>
#include <QWidget>

namespace fzw {

// A bright outline drawn around whichever control inside `area` has the keyboard focus. The
// controls keep their flat style sheets (no border, near-black boxes on dark artwork), which
// leave the focus invisible; the ring lies over them and lets every pointer event through.
class FocusRing : public QWidget {
  Q_OBJECT

 public:
  // A child of `parent`, which must contain `area` at the same origin or as a descendant.
  FocusRing(QWidget* parent, QWidget* area);

  // The control the ring surrounds, or null while it is hidden.
  QWidget* target() const { return target_; }

  static constexpr int kMargin = 3;

 protected:
  void paintEvent(QPaintEvent* event) override;
  bool eventFilter(QObject* watched, QEvent* event) override;

 private:
  void follow(QWidget* focused);
  void place();

  QWidget* area_;
  QPointer<QWidget> target_;
};

}  // namespace fzw
