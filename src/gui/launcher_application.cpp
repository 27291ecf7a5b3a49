#include "gui/launcher_application.h"

#include <QThread>

#include "gui/window_scale.h"

namespace fzw {

namespace {

struct InstalledHandler {
  const void* owner = nullptr;
  LauncherApplication::FailureHandler handler;
};

// Touched on the main thread only.
InstalledHandler& installedHandler() {
  static InstalledHandler installed;
  return installed;
}

// Scaling must be switched on before the application object exists; the base class constructor
// runs first, so this runs as part of evaluating its arguments.
int& enableHighDpiScaling(int& argc) {
  WindowScale::prepareToolkit();
  return argc;
}

}  // namespace

LauncherApplication::LauncherApplication(int& argc, char** argv)
    : QApplication(enableHighDpiScaling(argc), argv) {
  WindowScale::restoreEnvironment();
}

bool LauncherApplication::notify(QObject* receiver, QEvent* event) {
  try {
    return QApplication::notify(receiver, event);
  } catch (...) {
    // Other threads' event loops (the credential store's) report their own failures.
    if (QThread::currentThread() != thread()) throw;
    const FailureHandler handler = installedHandler().handler;
    if (!handler) throw;
    handler(std::current_exception());
    return false;
  }
}

void LauncherApplication::setFailureHandler(const void* owner, FailureHandler handler) {
  installedHandler() = InstalledHandler{owner, std::move(handler)};
}

void LauncherApplication::removeFailureHandler(const void* owner) {
  if (installedHandler().owner == owner) installedHandler() = InstalledHandler{};
}

}  // namespace fzw
