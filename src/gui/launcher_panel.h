#pragma once

#include <QLabel>
#include <QPoint>
#include <QString>
#include <QStringList>
#include <exception>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "accounts/saved_logins.h"
#include "core/launcher_queues.h"
#include "gui/login_form_version.h"

class QAccessibleEvent;
class QCheckBox;
class QComboBox;
class QLineEdit;
class QProgressBar;

namespace fzw {

class GoButton;
class LauncherFrame;
class MButton;
class NewsView;
class XButton;

// The whole content of the launcher window: the background picture with every control laid on
// it, the 100 ms poll of launcherToGui, the saved accounts, dragging the window, and the hook for
// failures that escape a main-thread handler.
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
  // What the go button does: locks the login controls and sends the account, after the answers
  // still due to fill the boxes (the list at start, the cookie of a picked saved account) have
  // arrived; meanwhile the go button shows that it is busy.
  void submitLogin();
  // True while a login waits for such an answer.
  bool loginWaiting() const { return loginWaiting_; }
  // The calls into the saved logins store run on its own thread (SavedLoginsThread); the window
  // acts on each answer when it arrives, unless the player (or the launcher) changed the box it
  // would write since it was asked.
  void loadSavedUsernames();
  void lookupUser(int index);
  void rememberMeStateChanged(int state);
  // True while a call into the saved logins store has not answered yet.
  bool savedLoginsBusy() const { return storeCallsPending_ > 0; }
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
  bool uboxInitialized = false;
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

  // An answer on its way that would still fill a box; a login waits for it. A list fills the
  // account box while it is unchanged, a cookie the password box while neither box changed.
  struct PendingFill {
    LoginFormVersion::Stamp asked;
    bool cookie = false;
  };

  template <typename Result>
  void askStore(std::function<Result()> call, std::function<void(Result)> done,
                std::optional<PendingFill> fill = std::nullopt);
  void loadSavedUsernamesThen(std::function<void()> shownUnchanged);
  void showSavedUsernames(const SavedLogins& logins, const LoginFormVersion::Stamp& asked);
  void restoreName(const QString& shown, int cursor);
  void lookupCookie(bool recordPick);
  void showCookie(const QString& current, const std::optional<std::string>& cookie,
                  bool recordPick);
  void fillPassword(const QString& secret, const QString& forName);
  void clearPassword();
  void offerToForget(const QString& current);
  bool fillPending() const;
  void sendLoginOnceFilled();
  void sendLogin();
  QString passwordToSend() const;

  // True while HandleInput runs, so that a dialog's nested event loop takes no further message.
  bool handlingInput_ = false;
  int storeCallsPending_ = 0;
  unsigned storeCallsAsked_ = 0;
  std::map<unsigned, PendingFill> pendingFills_;
  LoginFormVersion form_;
  // The saved account names of the last list shown.
  QStringList savedNames_;
  // The account whose remembered cookie the password box holds, if it holds one.
  std::optional<QString> passwordFilledFor_;
  bool loginWaiting_ = false;
};

}  // namespace fzw
