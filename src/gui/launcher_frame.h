#pragma once

#include <QMainWindow>
#include <QString>

#include "core/launcher_queues.h"

namespace fzw {

class LauncherPanel;

// The launcher's one window: frameless, translucent, 900 x 680, entirely covered by its panel.
// Closing it ends the program.
class LauncherFrame : public QMainWindow {
  Q_OBJECT

 public:
  // `input` is launcherToGui (read by the panel's poll), `output` is guiToLauncher. The window
  // fetches the news and loads the saved accounts while it is built, then shows itself.
  LauncherFrame(const QString& title, LauncherToGuiQueue& input, GuiToLauncherQueue& output);

  LauncherPanel* panel = nullptr;

 signals:
  // The window is about to close, before it disappears from the screen.
  void closing();

 protected:
  void closeEvent(QCloseEvent* event) override;
};

}  // namespace fzw
