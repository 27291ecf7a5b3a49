#pragma once

#include <QWidget>

#include <functional>

#include "engine_environment.h"
#include "engine_exit.h"

namespace fzw::demoengine {

// The demo engine's one window: what the launcher handed over, and three ways to end it.
// Closing the window counts as leaving the game normally.
class EngineWindow : public QWidget {
 public:
  EngineWindow(const EngineEnvironment& environment, std::function<void(EngineExit)> onExit);

 protected:
  void closeEvent(QCloseEvent* event) override;

 private:
  std::function<void(EngineExit)> onExit_;
};

}  // namespace fzw::demoengine
