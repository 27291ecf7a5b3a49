#include "gui/go_button.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>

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
  // The texts go as typed, empty ones included: the login decides what to make of them.
  Credentials credentials{owner->ubox->currentText().toStdString(),
                          owner->pbox->text().toStdString(),
                          owner->rememberMe->checkState() == Qt::Checked};
  owner->output.put(WindowReply(std::move(credentials)));
  owner->SetLoginControlsEditable(false);
}

}  // namespace fzw
