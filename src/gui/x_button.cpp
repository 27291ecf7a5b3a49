#include "gui/x_button.h"

#include "gui/launcher_frame.h"
#include "gui/launcher_panel.h"

namespace fzw {

XButton::XButton(LauncherPanel* owner) : ImageButton(owner, "XButton") {}

void XButton::Clicked() {
  owner->frame->close();
}

}  // namespace fzw
