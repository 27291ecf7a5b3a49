/*
 * Builds the window from the environment it is given and turns each way of ending the engine into
 * one call of the callback passed to the constructor. The labels are filled once, so they do not
 * follow later changes to the environment. Each button carries its own EngineExit value and
 * closing the window reports Done; what an exit then does is left to the callback.
 */
#include "engine_window.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace fzw::demoengine {

namespace {

// Keeps an absent value apart from an empty one: an empty string gives a blank label, an absent
// one "(not set)".
QString shown(const std::optional<std::string>& value) {
  return value ? QString::fromStdString(*value) : QStringLiteral("(not set)");
}

QPushButton* exitButton(const QString& text, EngineExit exit,
                        const std::function<void(EngineExit)>& onExit, QWidget* parent) {
  auto* button = new QPushButton(text, parent);
  // The lambda copies the callback, because the reference ends with this call while clicks come
  // later. With parent as context object, Qt drops the connection when the window is destroyed.
  QObject::connect(button, &QPushButton::clicked, parent, [onExit, exit] { onExit(exit); });
  return button;
}

}  // namespace

EngineWindow::EngineWindow(const EngineEnvironment& environment,
                           std::function<void(EngineExit)> onExit)
    : onExit_(std::move(onExit)) {
  setWindowTitle(QStringLiteral("Fizzwick demo engine"));
  auto* heading = new QLabel(QStringLiteral("<h2>Welcome to Gloamburg</h2>"
                                            "<p>This stands in for the game. The launcher "
                                            "handed it:</p>"),
                             this);
  auto* details = new QFormLayout;
  details->addRow(QStringLiteral("Game server:"), new QLabel(shown(environment.gameServer), this));
  details->addRow(QStringLiteral("Play cookie:"),
                  new QLabel(QString::fromStdString(environment.shownCookie()), this));
  details->addRow(QStringLiteral("Remembered login (FZW_PERSISTCOOKIE):"),
                  new QLabel(shown(environment.persistCookie), this));
  details->addRow(QStringLiteral("Working folder:"),
                  new QLabel(QString::fromStdString(environment.workingDirectory), this));

  auto* buttons = new QHBoxLayout;
  buttons->addWidget(
      exitButton(QStringLiteral("Leave the game (exit 0)"), EngineExit::Done, onExit_, this));
  buttons->addWidget(exitButton(QStringLiteral("Forget my saved login (exit 19)"),
                                EngineExit::ForgetLogin, onExit_, this));
  buttons->addWidget(
      exitButton(QStringLiteral("Crash (SIGSEGV)"), EngineExit::Crash, onExit_, this));

  auto* layout = new QVBoxLayout(this);
  layout->addWidget(heading);
  layout->addLayout(details);
  layout->addSpacing(12);
  layout->addLayout(buttons);
}

void EngineWindow::closeEvent(QCloseEvent* event) {
  event->accept();
  // The callback must not be empty, since calling an empty std::function throws.
  onExit_(EngineExit::Done);
}

}  // namespace fzw::demoengine
