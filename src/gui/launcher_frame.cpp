#include "gui/launcher_frame.h"

namespace fzw {

LauncherFrame::LauncherFrame(const QString& title, LauncherToGuiQueue& input,
                             GuiToLauncherQueue& output)
    : QMainWindow(nullptr, Qt::FramelessWindowHint), input_(input), output_(output) {
  setWindowTitle(title);
  resize(900, 680);
  poll_.setInterval(100);
  connect(&poll_, &QTimer::timeout, this, [this] { PollInput(); });
  poll_.start();
  show();
}

void LauncherFrame::PollInput() {
  auto message = input_.tryGet();
  if (message && message->code == LAUNCHER_EXIT) close();
}

}  // namespace fzw
