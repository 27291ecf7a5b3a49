#include "gui/launcher_application.h"

#include <QByteArray>
#include <QThread>
#include <optional>
#include <vector>

#include "gui/toolkit_environment.h"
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

// The X11 platform plugin loads an OpenGL integration when it makes the first window, which
// pulls in the system's GL driver (on a machine without a GPU driver, a software renderer
// with a compiler: about 50 MiB resident and 50 ms of start-up). The launcher paints with the
// raster engine only and never makes a GL surface, so it asks for none; a player's own choice
// in the variable is kept. Other platforms ignore the variable.
const char* const kGlIntegrationVariable = "QT_XCB_GL_INTEGRATION";

// Scaling must be switched on, and the environment the toolkit reads set, before the
// application object exists; the base class constructor runs first, so this runs as part of
// evaluating its arguments.
int& prepareToolkit(int& argc) {
  WindowScale::prepareToolkit();
  ToolkitEnvironment::setUnlessSet(kGlIntegrationVariable, "none");
  return argc;
}

// The process's arguments as they were before an application object took the toolkit's own
// options out of them, for a second object. Kept for the rest of the process, as the toolkit
// keeps referring to the arguments it was given.
struct ArgumentCopy {
  ArgumentCopy(int argc, char** argv) : count(argc), texts(argv, argv + argc) {
    for (QByteArray& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
  }
  int count;
  std::vector<QByteArray> texts;
  std::vector<char*> pointers;
};

}  // namespace

LauncherApplication::LauncherApplication(int& argc, char** argv)
    : QApplication(prepareToolkit(argc), argv) {}

std::unique_ptr<LauncherApplication> LauncherApplication::create(int& argc, char** argv) {
  static ArgumentCopy* const original = new ArgumentCopy(argc, argv);
  auto app = std::make_unique<LauncherApplication>(argc, argv);
  const std::optional<double> fitting = WindowScale::globalFactorToFit();
  if (!fitting) return app;
  app.reset();
  WindowScale::useGlobalFactor(*fitting);
  return std::make_unique<LauncherApplication>(original->count, original->pointers.data());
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
