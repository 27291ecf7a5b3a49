#pragma once

#include <QLabel>
#include <QPoint>
#include <QString>
#include <exception>
#include <string>

#include "core/launcher_queues.h"

class QAccessibleEvent;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;

namespace fzw {

class AccountChooser;
class GoButton;
class LauncherFrame;
class MButton;
class NewsView;
class XButton;

// The whole content of the launcher window: the background picture with every control laid on
// it, the 100 ms poll of launcherToGui and what each message does, dragging the window, and the
// hook for failures that escape a main-thread handler. The saved accounts behind the login form
// are AccountChooser's.
class LauncherPanel : public QLabel {
  Q_OBJECT

 public:
  // Poll period of launcherToGui, in milliseconds.
  static constexpr int LAUNCHER_DATA_CHECK_INTERVAL = 100;

  // Where the panel's own accessibility events go: to the toolkit, which passes them on while an
  // assistive tool listens. A test, where none listens, puts a recorder here.
  using AccessibilityEventSink = void (*)(QAccessibleEvent* event);
  static AccessibilityEventSink accessibilityEventSink;

  LauncherPanel(LauncherFrame* frame, LauncherToGuiQueue& input, GuiToLauncherQueue& output);
  ~LauncherPanel() override;

  // Takes at most one message and handles it; takes none while a dialog it opened is open.
  void PollInput();
  void HandleInput(const LauncherMessage& message);
  void SetLoginControlsEditable(bool areEditable);
  // Shows `text` on the status line as rich text (mark-up in it is rendered).
  void SetStatusLabel(const QString& text);
  void OnEnterPressed();
  // What the go button does: locks the login controls and sends the account (AccountChooser
  // says which); while the login waits for a saved account's cookie the go button shows that it
  // is busy.
  void submitLogin();
  // The saved accounts (AccountChooser); the panel's names for them.
  void loadSavedUsernames();
  bool loginWaiting() const;
  bool savedLoginsBusy() const;
  // Reports a failure that escaped a main-thread handler; the window shows it and closes.
  void handleException(const std::exception_ptr& failure);

  LauncherFrame* frame;
  LauncherToGuiQueue& input;
  GuiToLauncherQueue& output;
  XButton* xButton = nullptr;
  MButton* mButton = nullptr;
  GoButton* goButton = nullptr;
  QLabel* newsTitle = nullptr;
  NewsView* news = nullptr;
  QLabel* label = nullptr;
  QProgressBar* progress = nullptr;
  QCheckBox* rememberMe = nullptr;
  QComboBox* ubox = nullptr;
  QLineEdit* pbox = nullptr;
  QLabel* versionLabel = nullptr;
  AccountChooser* accounts = nullptr;
  bool dragging = false;
  QPoint lastMousePos;

 protected:
  void mousePressEvent(QMouseEvent* event) override;
  void mouseMoveEvent(QMouseEvent* event) override;
  void mouseReleaseEvent(QMouseEvent* event) override;
  void leaveEvent(QEvent* event) override;

 private:
  void createNews();
  void createStatusLine();
  void createRememberMe();
  void createAccountBoxes();
  void startPolling();
  void createVersionLabel();
  // Tab order, the first focus, and what assistive tools call each control.
  void orderFocusAndNameControls();

  void showError(const LauncherMessage& message);
  void showVersionUpdate(const LauncherMessage& message);
  void askTwoStepCode(const LauncherMessage& message);
  void showProgress(const LauncherMessage& message);
  void askPlayRetry(const LauncherMessage& message);
  void saveUser(const LauncherMessage& message);
  void sendLogin(Credentials credentials);

  // True while HandleInput runs, so that a dialog's nested event loop takes no further message.
  bool handlingInput_ = false;
};

}  // namespace fzw
