#include "gui/go_button.h"

#include "gui/launcher_panel.h"

namespace fzw {

GoButton::GoButton(LauncherPanel* owner) : ImageButton(owner, "GoButton") {
  // The one image button in the Tab order: a player who types the account goes on to it.
  setFocusPolicy(Qt::StrongFocus);
  setAccessibleName(QStringLiteral("Play"));
  setAccessibleDescription(
      QStringLiteral("Updates the game, logs in with this account and starts Fizzwick"));
}

void GoButton::Clicked() {
  owner->submitLogin();
}

void GoButton::showBusy(bool busy) {
  if (busy == busy_) return;
  busy_ = busy;
  // Held as depressed, so that leaving the button does not show it at rest.
  isDepressed = busy;
  if (busy) {
    setCursor(Qt::BusyCursor);
    if (!depressed.isNull()) showImageNow(depressed);
    return;
  }
  unsetCursor();
  showImageNow(normal);
}

}  // namespace fzw
