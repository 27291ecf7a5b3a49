#pragma once

#include <QApplication>
#include <exception>
#include <functional>
#include <memory>

namespace fzw {

// The launcher's application object. It turns on high-DPI scaling and leaves out the toolkit's
// OpenGL integration (the window paints without it) before the toolkit starts, and
// catches failures that escape an event handler on the main thread, handing them to the
// installed failure handler (the window's error hook) instead of letting them tear down the
// event loop.
class LauncherApplication : public QApplication {
 public:
  using FailureHandler = std::function<void(const std::exception_ptr&)>;

  LauncherApplication(int& argc, char** argv);

  // The launcher's application object, scaled so that the window fits the primary screen. One
  // object is made; only where the window would not fit at the screen's factor is it made once
  // more, with a lower global factor. Before other threads start. The environment it sets for
  // the toolkit stays until ToolkitEnvironment::restore(): the X11 plugin reads part of it only
  // when the first window is made.
  static std::unique_ptr<LauncherApplication> create(int& argc, char** argv);

  bool notify(QObject* receiver, QEvent* event) override;

  // Installs `handler` for main-thread failures on behalf of `owner`, replacing any other.
  static void setFailureHandler(const void* owner, FailureHandler handler);
  // Removes the handler, but only when `owner` installed the current one.
  static void removeFailureHandler(const void* owner);
};

}  // namespace fzw
