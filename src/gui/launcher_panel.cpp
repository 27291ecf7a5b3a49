#include "gui/launcher_panel.h"

#include <QAccessible>
#include <QCheckBox>
#include <QComboBox>
#include <QGuiApplication>
#include <QInputDialog>
#include <QLineEdit>
#include <QListView>
#include <QLocale>
#include <QMessageBox>
#include <QMouseEvent>
#include <QProgressBar>
#include <QTimer>
#include <QWindow>
#include <cstdio>
#include <ctime>
#include <fstream>

#include "accounts/saved_logins_store.h"
#include "core/crash_file.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/texts.h"
#include "gui/go_button.h"
#include "gui/launcher_application.h"
#include "gui/launcher_frame.h"
#include "gui/launcher_styles.h"
#include "gui/m_button.h"
#include "gui/news_view.h"
#include "gui/plain_dialog_text.h"
#include "gui/saved_logins_thread.h"
#include "gui/scaled_picture.h"
#include "gui/web_links.h"
#include "gui/x_button.h"

namespace fzw {

namespace {

QString qtext(const std::string& utf8) {
  return QString::fromStdString(utf8);
}

// Sets a flag for the lifetime of the object, and clears it however the scope is left.
class FlagScope {
 public:
  explicit FlagScope(bool& flag, bool value) : flag_(flag), restore_(!value) { flag_ = value; }
  ~FlagScope() { flag_ = restore_; }
  FlagScope(const FlagScope&) = delete;
  FlagScope& operator=(const FlagScope&) = delete;

 private:
  bool& flag_;
  bool restore_;
};

// The labels show rich text, whose text control would otherwise take the pointer's moves and
// releases; without it every mouse event goes on to the panel, so the window drags from them.
QLabel* createLabel(QWidget* parent, const QString& content, const QRect& geometry) {
  auto* created = new QLabel(content, parent);
  created->setTextInteractionFlags(Qt::NoTextInteraction);
  created->setStyleSheet(LABEL_CSS);
  created->setGeometry(geometry);
  return created;
}

bool isWayland() {
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace

LauncherPanel::AccessibilityEventSink LauncherPanel::accessibilityEventSink =
    &QAccessible::updateAccessibility;

LauncherPanel::LauncherPanel(LauncherFrame* frame, LauncherToGuiQueue& input,
                             GuiToLauncherQueue& output)
    : QLabel(frame), frame(frame), input(input), output(output) {
  setMouseTracking(true);
  resize(900, 680);

  xButton = new XButton(this);
  xButton->move(740, 49);
  setPixmap(ScaledPicture::load("resources/Background.png"));

  createNews();
  createStatusLine();
  mButton = new MButton(this);
  mButton->move(685, 49);
  createRememberMe();
  createAccountBoxes();
  goButton = new GoButton(this);
  goButton->move(747, 345);
  dragging = false;
  connect(ubox->lineEdit(), &QLineEdit::returnPressed, this, &LauncherPanel::OnEnterPressed);
  connect(pbox, &QLineEdit::returnPressed, this, &LauncherPanel::OnEnterPressed);
  startPolling();
  createVersionLabel();

  orderFocusAndNameControls();

  LauncherApplication::setFailureHandler(
      this, [this](const std::exception_ptr& failure) { handleException(failure); });
  show();
  progress->hide();
}

LauncherPanel::~LauncherPanel() {
  LauncherApplication::removeFailureHandler(this);
}

void LauncherPanel::orderFocusAndNameControls() {
  // The order a player fills the form in; the news panel follows, for reading its links.
  setTabOrder(ubox, pbox);
  setTabOrder(pbox, rememberMe);
  setTabOrder(rememberMe, goButton);
  setTabOrder(goButton, news);
  ubox->setFocus(Qt::OtherFocusReason);

  // On Linux the toolkit names an editable combo box by its text, so its edit line, where the
  // typing goes, carries the name as well.
  for (QWidget* accountBox : std::initializer_list<QWidget*>{ubox, ubox->lineEdit()}) {
    accountBox->setAccessibleName(QStringLiteral("Account name"));
    accountBox->setAccessibleDescription(
        QStringLiteral("Your Fizzwick account name; saved accounts are in its list"));
  }
  pbox->setAccessibleName(QStringLiteral("Password"));
  pbox->setAccessibleDescription(QStringLiteral(
      "Your Fizzwick account password; holds the saved login when a saved account is chosen"));
  rememberMe->setAccessibleDescription(
      QStringLiteral("Keeps this account's login on this computer after you log in"));
  news->setAccessibleName(QStringLiteral("News"));
  news->setAccessibleDescription(QStringLiteral("The latest news from Gloamburg"));
  // The status line's accessible name stays its text, so that every change is announced.
  label->setAccessibleDescription(QStringLiteral("Launcher status"));
  progress->setAccessibleName(QStringLiteral("Game update progress"));
  progress->setAccessibleDescription(QStringLiteral("How much of the game update is done"));
}

void LauncherPanel::createNews() {
  newsTitle = createLabel(this, QStringLiteral("<h1>News</h1>"), QRect(180, 140, 100, 100));
  news = new NewsView(this);
  news->setGeometry(55, 205, 285, 145);
  // Blocks until the page has arrived or the fetch has failed (bounded by the fetch's limit).
  news->setUrl(QUrl(qtext(settings().SiteBase + "/news/launcher")));
}

void LauncherPanel::createStatusLine() {
  label = createLabel(this, QString(), QRect(548, 140, 187, 75));
  label->setAlignment(Qt::AlignTop | Qt::AlignHCenter);
  label->setWordWrap(true);
  progress = new QProgressBar(this);
  progress->setGeometry(548, 200, 175, 15);
  progress->setRange(0, 100);
  // The bar writes its percentage in the widget's locale, which follows the desktop's; the
  // launcher's other numbers read the same under any locale, and so does this one.
  progress->setLocale(QLocale::c());
  // The bar's text is white (the frame's sheet); where the style draws it inside the bar, the
  // empty part must be dark for it to be read.
  QPalette dark = progress->palette();
  dark.setColor(QPalette::Base, QColor(0x18, 0x18, 0x18));
  progress->setPalette(dark);
}

void LauncherPanel::createRememberMe() {
  rememberMe = new QCheckBox(QStringLiteral("Remember Me"), this);
  rememberMe->setStyleSheet(CHECKBOX_CSS);
  rememberMe->move(515, 400);
  rememberMe->adjustSize();
  rememberMe->setChecked(false);
  connect(rememberMe, &QCheckBox::stateChanged, this, &LauncherPanel::rememberMeStateChanged);
}

void LauncherPanel::createAccountBoxes() {
  ubox = new QComboBox(this);
  ubox->setEditable(true);
  ubox->setStyleSheet(COMBOBOX_CSS);
  ubox->setGeometry(515, 323, 214, 29);
  ubox->setToolTip(QStringLiteral(
      "Enter your Fizzwick account username here (or choose a saved account from the dropdown)"));
  auto* list = new QListView(ubox);
  list->setStyleSheet(COMBOBOX_LIST_CSS);
  ubox->setView(list);
  uboxInitialized = false;

  pbox = new QLineEdit(this);
  pbox->setStyleSheet(LINEEDIT_CSS);
  pbox->setGeometry(515, 364, 214, 29);
  pbox->setEchoMode(QLineEdit::Password);
  pbox->setToolTip(QStringLiteral("Enter your Fizzwick account password here"));

  connect(ubox, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &LauncherPanel::lookupUser);
  // Only the player's typing: the window's own changes of the texts do not emit these.
  connect(ubox->lineEdit(), &QLineEdit::textEdited, this, [this] { form_.nameChanged(); });
  connect(pbox, &QLineEdit::textEdited, this, [this] {
    passwordFilledFor_.reset();
    form_.passwordChanged();
  });
  loadSavedUsernames();
}

void LauncherPanel::startPolling() {
  auto* timer = new QTimer(this);
  timer->setInterval(LAUNCHER_DATA_CHECK_INTERVAL);
  connect(timer, &QTimer::timeout, this, &LauncherPanel::PollInput);
  timer->start();
}

void LauncherPanel::createVersionLabel() {
  const std::string version = settings().Version.empty() ? "dev" : settings().Version;
  versionLabel = createLabel(this, qtext(texts::versionLabel(version)), QRect(100, 130, 187, 23));
  versionLabel->show();
}

void LauncherPanel::PollInput() {
  if (handlingInput_) return;
  std::optional<LauncherMessage> message = input.tryGet();
  if (!message) return;
  FlagScope handling(handlingInput_, true);
  HandleInput(*message);
}

void LauncherPanel::HandleInput(const LauncherMessage& message) {
  switch (message.code) {
    case LAUNCHER_ERROR:
      showError(message);
      break;
    case LAUNCHER_VERSION_UPDATE:
      showVersionUpdate(message);
      break;
    case LAUNCHER_REQUEST_TFA:
      askTwoStepCode(message);
      break;
    case LAUNCHER_STATUS:
      SetStatusLabel(qtext(message.textAt(0)));
      break;
    case LAUNCHER_PROGRESS:
      showProgress(message);
      break;
    case LAUNCHER_PLAY_RETRY:
      askPlayRetry(message);
      break;
    case LAUNCHER_ENABLE_CONTROLS:
      SetLoginControlsEditable(true);
      break;
    case LAUNCHER_CLEAR_PASSWORD:
      clearPassword();
      break;
    case LAUNCHER_SAVE_USER:
      saveUser(message);
      break;
    case LAUNCHER_HIDE:
      frame->hide();
      break;
    case LAUNCHER_SHOW:
      frame->show();
      break;
    case LAUNCHER_EXIT:
      frame->close();
      break;
    default:
      break;  // a code this window does not know changes nothing
  }
}

void LauncherPanel::showError(const LauncherMessage& message) {
  QMessageBox box(QMessageBox::Critical, texts::GUI_Error, QString(), QMessageBox::Ok, this);
  setPlainText(box, qtext(message.textAt(0)));
  box.exec();
  if (message.length() >= 3 && message.flagAt(1)) frame->close();
  SetLoginControlsEditable(true);
}

void LauncherPanel::showVersionUpdate(const LauncherMessage& message) {
  QMessageBox box(QMessageBox::Critical, texts::LauncherUpdateHeader, QString(), QMessageBox::Ok,
                  this);
  setPlainText(box, qtext(texts::launcherUpdateAvailable(message.textAt(0), message.textAt(1))));
  box.exec();
  const std::string address = message.textAt(2);
  if (!openWebAddress(QUrl(qtext(address), QUrl::StrictMode))) {
    getLogger().warning("Not opening the launcher download address, not a web address: " + address);
  }
  frame->close();
}

void LauncherPanel::askTwoStepCode(const LauncherMessage& message) {
  QInputDialog dialog(this);
  setPlainLabelText(dialog, qtext(message.textAt(0)));
  dialog.setWindowTitle(texts::GUI_TFA);
  dialog.setWhatsThis(texts::GUI_TFAWhatsThis);
  dialog.resize(360, 130);
  if (dialog.exec() == QDialog::Accepted) {
    output.put(WindowReply(TwoStepCode(dialog.textValue().toStdString())));
    return;
  }
  output.put(WindowReply(TwoStepCode(std::nullopt)));
  SetLoginControlsEditable(true);
}

void LauncherPanel::showProgress(const LauncherMessage& message) {
  const std::int64_t percent = message.integerAt(0);
  if (percent == -1) {
    progress->hide();
    return;
  }
  progress->show();
  progress->setValue(static_cast<int>(percent));
  if (message.length() >= 3) SetStatusLabel(qtext(message.textAt(1)));
}

void LauncherPanel::askPlayRetry(const LauncherMessage& message) {
  QMessageBox box(QMessageBox::Question, texts::GUI_CrashedTitle, QString(),
                  QMessageBox::No | QMessageBox::Yes, this);
  setPlainText(box, qtext(texts::crashedQuestion(message.integerAt(0))));
  box.setDefaultButton(QMessageBox::Yes);
  if (box.exec() == QMessageBox::Yes) {
    output.put(WindowReply(std::in_place_type<bool>, true));
    return;
  }
  frame->close();
}

// The name and cookie are shown once the list is, unless a box changed meanwhile (the password
// cleared after the game ended with the login no longer good). They replace what a cookie
// lookup of the refilled list would show.
void LauncherPanel::saveUser(const LauncherMessage& message) {
  loadSavedUsernamesThen(
      [this, name = qtext(message.textAt(0)), cookie = qtext(message.textAt(1))] {
        ubox->setEditText(name);
        form_.nameChanged();
        fillPassword(cookie, name.trimmed());
      });
}

void LauncherPanel::SetLoginControlsEditable(bool areEditable) {
  ubox->setEnabled(areEditable);
  pbox->setEnabled(areEditable);
  goButton->enabled = areEditable;
  if (!areEditable) return;
  progress->hide();
  SetStatusLabel(QString());
}

void LauncherPanel::SetStatusLabel(const QString& statusText) {
  label->setText(QStringLiteral("<p style='line-height: 25px;'>") + statusText +
                 QStringLiteral("</p>"));
  // The status line's name is its text: a screen reader announces the change.
  QAccessibleEvent announced(label, QAccessible::NameChanged);
  accessibilityEventSink(&announced);
}

void LauncherPanel::OnEnterPressed() {
  goButton->Clicked();
}

template <typename Result>
void LauncherPanel::askStore(std::function<Result()> call, std::function<void(Result)> done,
                             std::optional<PendingFill> fill) {
  const unsigned id = ++storeCallsAsked_;
  ++storeCallsPending_;
  if (fill) pendingFills_.emplace(id, *fill);
  SavedLoginsThread::call<Result>(
      this, std::move(call),
      [this, done = std::move(done)](Result answer) {
        done(std::move(answer));
        sendLoginOnceFilled();
      },
      [this, id] {
        --storeCallsPending_;
        pendingFills_.erase(id);
      });
}

void LauncherPanel::loadSavedUsernames() {
  loadSavedUsernamesThen({});
}

// Every load is shown, in the order asked: the store answers them in that order, and a later
// answer is never older than an earlier one. `shownUnchanged` runs after the list is shown when
// neither box changed since the load was asked.
void LauncherPanel::loadSavedUsernamesThen(std::function<void()> shownUnchanged) {
  const LoginFormVersion::Stamp asked = form_.stamp();
  askStore<SavedLogins>(
      [] { return get_saved_logins(); },
      [this, asked, shownUnchanged = std::move(shownUnchanged)](SavedLogins logins) {
        const bool unchanged = form_.unchangedSince(asked);
        showSavedUsernames(logins, asked);
        if (shownUnchanged && unchanged) shownUnchanged();
      },
      PendingFill{asked, false});
}

// The list is always refilled. A name typed or picked since the load was asked stays in the
// box; otherwise the saved selection becomes current and its cookie is looked up, unless the
// player typed a password meanwhile, which no cookie replaces.
void LauncherPanel::showSavedUsernames(const SavedLogins& logins,
                                       const LoginFormVersion::Stamp& asked) {
  const bool nameChanged = !form_.nameUnchangedSince(asked);
  const QString shown = ubox->currentText();
  const int cursor = ubox->lineEdit()->cursorPosition();
  savedNames_.clear();
  for (const auto& entry : logins.pairs) savedNames_ << qtext(entry.first);
  {
    // Entry changes while the list is refilled are not the player's picks: nothing is selected
    // and nothing is looked up before the list is complete.
    FlagScope loading(uboxInitialized, false);
    ubox->clear();
    ubox->clearEditText();
    ubox->addItems(savedNames_);
    if (nameChanged) {
      restoreName(shown, cursor);
      return;
    }
    if (logins.selected != -1) ubox->setCurrentIndex(logins.selected);
  }
  // What the box showed before is gone: an answer about it is stale.
  form_.nameChanged();
  if (form_.passwordUnchangedSince(asked)) lookupCookie(false);
}

// The name's entry is current again when the new list has it.
void LauncherPanel::restoreName(const QString& shown, int cursor) {
  ubox->setCurrentIndex(ubox->findText(shown));
  ubox->setEditText(shown);
  ubox->lineEdit()->setCursorPosition(cursor);
}

// A pick by the player supersedes every answer about the account box asked before it.
void LauncherPanel::lookupUser(int) {
  if (!uboxInitialized) return;
  form_.nameChanged();
  lookupCookie(true);
}

// The cookie's answer fills the boxes only while neither box has changed since it was asked: a
// newer pick, a refilled list, the player's typing or a cleared password supersedes it. A login
// waits for the cookie of a saved account; a name that is not saved has none to wait for.
void LauncherPanel::lookupCookie(bool recordPick) {
  const QString current = ubox->currentText();
  const QString name = current.trimmed();
  if (name.isEmpty()) return;
  const LoginFormVersion::Stamp asked = form_.stamp();
  std::optional<PendingFill> fill;
  if (savedNames_.contains(name)) fill = PendingFill{asked, true};
  askStore<std::optional<std::string>>(
      [name = name.toStdString()] { return get_cookie_for_login(name); },
      [this, asked, current, recordPick](std::optional<std::string> cookie) {
        if (!form_.unchangedSince(asked)) return;
        showCookie(current, cookie, recordPick);
      },
      fill);
}

void LauncherPanel::showCookie(const QString& current, const std::optional<std::string>& cookie,
                               bool recordPick) {
  if (!cookie) {
    std::printf("%s%s.\n", texts::LOG_FailedToFindCookie, current.toStdString().c_str());
    std::fflush(stdout);
    return;
  }
  fillPassword(qtext(*cookie), current.trimmed());
  rememberMe->setChecked(true);
  if (!recordPick) return;
  askStore<bool>(
      [name = current.trimmed().toStdString()] {
        select_login(name);
        return true;
      },
      [](bool) {});
}

void LauncherPanel::fillPassword(const QString& secret, const QString& forName) {
  pbox->setText(secret);
  passwordFilledFor_ = forName;
}

void LauncherPanel::clearPassword() {
  pbox->clear();
  passwordFilledFor_.reset();
  form_.passwordChanged();
}

void LauncherPanel::rememberMeStateChanged(int state) {
  if (state != Qt::Unchecked) return;
  const QString current = ubox->currentText();
  askStore<bool>([name = current.toStdString()] { return get_saved_logins().contains(name); },
                 [this, current](bool saved) {
                   // The player may have ticked the box again or shown another name meanwhile.
                   if (!saved || rememberMe->isChecked() || ubox->currentText() != current) return;
                   offerToForget(current);
                 });
}

void LauncherPanel::offerToForget(const QString& current) {
  QMessageBox question(QMessageBox::Question, QStringLiteral("Saved Accounts"), QString(),
                       QMessageBox::No | QMessageBox::Yes);
  setPlainText(question, qtext(texts::forgetSavedLogin(current.toStdString())));
  if (question.exec() != QMessageBox::Yes) {
    rememberMe->setChecked(true);
    return;
  }
  clearPassword();
  askStore<bool>([name = current.toStdString()] { return remove_login(name); }, [](bool) {});
  loadSavedUsernames();
}

void LauncherPanel::submitLogin() {
  SetLoginControlsEditable(false);
  if (fillPending()) {
    loginWaiting_ = true;
    goButton->showBusy(true);
    return;
  }
  sendLogin();
}

bool LauncherPanel::fillPending() const {
  for (const auto& [id, fill] : pendingFills_) {
    if (fill.cookie ? form_.unchangedSince(fill.asked) : form_.nameUnchangedSince(fill.asked)) {
      return true;
    }
  }
  return false;
}

void LauncherPanel::sendLoginOnceFilled() {
  if (loginWaiting_ && !fillPending()) sendLogin();
}

void LauncherPanel::sendLogin() {
  loginWaiting_ = false;
  goButton->showBusy(false);
  // The texts go as typed, empty ones included: the login decides what to make of them.
  Credentials credentials{ubox->currentText().toStdString(), passwordToSend().toStdString(),
                          rememberMe->checkState() == Qt::Checked};
  output.put(WindowReply(std::move(credentials)));
}

// A remembered cookie goes out only under the account it was remembered for: beside another
// name (one typed over it, or a saved account that has no cookie) the password is empty.
QString LauncherPanel::passwordToSend() const {
  if (passwordFilledFor_ && *passwordFilledFor_ != ubox->currentText().trimmed()) return {};
  return pbox->text();
}

void LauncherPanel::handleException(const std::exception_ptr& failure) {
  const std::string trace = describeFailure(failure);
  std::fprintf(stderr, "%s\n", trace.c_str());
  std::fflush(stderr);
  getLogger().exception(texts::LOG_CrashEncountered, failure);
  writeCrashFile(trace);
  input.put(
      LauncherMessage::with(LAUNCHER_ERROR, {std::string(texts::ERR_UnknownTraceback), true}));
}

void LauncherPanel::mousePressEvent(QMouseEvent* event) {
  if (event->button() != Qt::LeftButton) return;
  // A Wayland client cannot place its own window; the compositor moves it instead.
  if (isWayland() && frame->windowHandle() && frame->windowHandle()->startSystemMove()) return;
  lastMousePos = event->globalPos();
  dragging = true;
}

void LauncherPanel::mouseMoveEvent(QMouseEvent* event) {
  if (!dragging) return;
  const QPoint now = event->globalPos();
  frame->move(frame->pos() + (now - lastMousePos));
  lastMousePos = now;
}

void LauncherPanel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging = false;
}

void LauncherPanel::leaveEvent(QEvent*) {
  dragging = false;
}

}  // namespace fzw
