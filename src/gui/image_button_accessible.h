#pragma once

#include <QAccessibleWidget>
#include <QStringList>

namespace fzw {

class ImageButton;

// What assistive tools see of an image button: a push button with a press action, though the
// widget itself is a picture label.
class ImageButtonAccessible : public QAccessibleWidget {
 public:
  explicit ImageButtonAccessible(ImageButton* button);

  // Makes the toolkit describe every ImageButton through this class; once per process.
  static void installFactory();

  QAccessible::State state() const override;
  QStringList actionNames() const override;
  void doAction(const QString& actionName) override;
  QStringList keyBindingsForAction(const QString& actionName) const override;

 private:
  ImageButton* button() const;
};

}  // namespace fzw
