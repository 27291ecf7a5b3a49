#pragma once

#include <QMainWindow>
#include <QTimer>

#include "core/launcher_queues.h"

namespace fzw {

// The launcher's one frameless window. It reads launcherToGui once per 100 ms tick.
class LauncherFrame : public QMainWindow {
  Q_OBJECT

 public:
  LauncherFrame(const QString& title, LauncherToGuiQueue& input, GuiToLauncherQueue& output);

 private:
  void PollInput();

  LauncherToGuiQueue& input_;
  GuiToLauncherQueue& output_;
  QTimer poll_;
};

}  // namespace fzw
