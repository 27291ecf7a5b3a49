#pragma once

#include <QString>

class QInputDialog;
class QMessageBox;

namespace fzw {

// Dialog texts may come from a server (a login banner, release notes) and are never mark-up: they
// are shown as plain text, so no `<img>` or `<link>` in them makes the dialog read a local file
// and no link in them reaches the system's URL handlers.
void setPlainText(QMessageBox& box, const QString& text);
void setPlainLabelText(QInputDialog& dialog, const QString& text);

}  // namespace fzw
