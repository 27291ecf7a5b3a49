#include "gui/m_button.h"

#include "gui/launcher_frame.h"
#include "gui/launcher_panel.h"

namespace fzw {

MButton::MButton(LauncherPanel* owner) : ImageButton(owner, "MButton") {
  setAccessibleName(QStringLiteral("Minimise"));
  setAccessibleDescription(QStringLiteral("Minimises the launcher window"));
}

void MButton::Clicked() {
  // A minimised window gets no leave event, so the hover picture would still be up on restore.
  showImageNow(normal);
  owner->frame->setWindowState(Qt::WindowMinimized);
}

}  // namespace fzw
