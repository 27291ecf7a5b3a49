/*
 * Closes the window frame through the owning panel on a click, and names the button for assistive
 * tools.
 */
#include "gui/x_button.h"

#include "gui/launcher_frame.h"
#include "gui/launcher_panel.h"

namespace fzw {

XButton::XButton(LauncherPanel* owner) : ImageButton(owner, "XButton") {
  setAccessibleName(QStringLiteral("Close"));
  setAccessibleDescription(QStringLiteral("Closes the launcher"));
}

void XButton::Clicked() {
  owner->frame->close();
}

}  // namespace fzw
