#include "gui/plain_dialog_text.h"

#include <QInputDialog>
#include <QLabel>
#include <QMessageBox>

namespace fzw {

void setPlainText(QMessageBox& box, const QString& text) {
  // The format goes first: text set under the automatic format would be parsed as mark-up once.
  box.setTextFormat(Qt::PlainText);
  box.setText(text);
}

void setPlainLabelText(QInputDialog& dialog, const QString& text) {
  // The dialog makes its label when the label text is first set; it is made empty, switched to
  // plain text, and only then given the text.
  dialog.setLabelText(QString());
  for (QLabel* label : dialog.findChildren<QLabel*>(QString(), Qt::FindDirectChildrenOnly)) {
    label->setTextFormat(Qt::PlainText);
    label->setOpenExternalLinks(false);
  }
  dialog.setLabelText(text);
}

}  // namespace fzw
