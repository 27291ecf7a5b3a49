/*
 * Presents image buttons to assistive tools as push buttons. A factory registered with the toolkit
 * builds the description, whose state comes from the button's own flags and whose press action
 * takes the keyboard's path.
 */
#include "gui/image_button_accessible.h"

#include "gui/image_button.h"

namespace fzw {

namespace {

QAccessibleInterface* describeImageButton(const QString& className, QObject* object) {
  // The toolkit asks with the object's own class name first and then with those of its base
  // classes, so subclasses such as GoButton match here too.
  if (className != QLatin1String("fzw::ImageButton")) return nullptr;
  auto* button = qobject_cast<ImageButton*>(object);
  return button ? new ImageButtonAccessible(button) : nullptr;
}

}  // namespace

ImageButtonAccessible::ImageButtonAccessible(ImageButton* button)
    : QAccessibleWidget(button, QAccessible::Button) {}

void ImageButtonAccessible::installFactory() {
  static const bool installed = [] {
    QAccessible::installFactory(describeImageButton);
    return true;
  }();
  (void)installed;
}

ImageButton* ImageButtonAccessible::button() const {
  return static_cast<ImageButton*>(widget());
}

QAccessible::State ImageButtonAccessible::state() const {
  QAccessible::State current = QAccessibleWidget::state();
  // The widget stays enabled whatever its own flag says; the flag is what a player meets.
  current.disabled = !button()->enabled;
  current.pressed = button()->isDepressed;
  return current;
}

QStringList ImageButtonAccessible::actionNames() const {
  return {QAccessibleActionInterface::pressAction()};
}

void ImageButtonAccessible::doAction(const QString& actionName) {
  if (actionName == QAccessibleActionInterface::pressAction()) button()->pressFromKeyboard();
}

QStringList ImageButtonAccessible::keyBindingsForAction(const QString& actionName) const {
  if (actionName != QAccessibleActionInterface::pressAction()) return {};
  // A button that takes no focus receives no keys, so it reports no key bindings.
  if (button()->focusPolicy() == Qt::NoFocus) return {};
  return {QStringLiteral("Space"), QStringLiteral("Return")};
}

}  // namespace fzw
