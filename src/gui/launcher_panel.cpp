/*
 * Builds the login screen and connects it to the launcher's two queues. A timer takes messages
 * from the input queue, and a switch turns each into a dialog, a status or progress change, or a
 * window action; replies and credentials leave on the output queue. Submitting locks the login
 * controls and hands over to the account chooser, which calls back with the credentials. Failures
 * that escape a main-thread event handler are recorded and put on the input queue, so they are
 * shown by the same path as other errors.
 */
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

#include "core/crash_file.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/texts.h"
#include "gui/account_chooser.h"
#include "gui/go_button.h"
#include "gui/launcher_application.h"
#include "gui/launcher_frame.h"
#include "gui/launcher_styles.h"
#include "gui/m_button.h"
#include "gui/news_view.h"
#include "gui/plain_dialog_text.h"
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
  // The destructor writes the opposite of `value`, not what the flag held before: with true, the
  // flag ends as false. It therefore suits only a flag known to hold the opposite on entry, which
  // PollInput checks first.
  explicit FlagScope(bool& flag, bool value) : flag_(flag), restore_(!value) { flag_ = value; }
  ~FlagScope() { flag_ = restore_; }
  // A copy would reset the flag a second time, when its own scope ended.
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

// A prefix test, because the platform name can carry a suffix, as in "wayland-egl".
bool isWayland() {
  return QGuiApplication::platformName().startsWith(QLatin1String("wayland"));
}

}  // namespace

LauncherPanel::AccessibilityEventSink LauncherPanel::accessibilityEventSink =
    &QAccessible::updateAccessibility;

// The order of the steps matters. createAccountBoxes hands the check box to the chooser, so
// createRememberMe runs before it; the Enter connections need both boxes; and the tab order needs
// all the controls it links.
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
  // Started once the controls that messages act on exist.
  startPolling();
  createVersionLabel();

  orderFocusAndNameControls();

  LauncherApplication::setFailureHandler(
      this, [this](const std::exception_ptr& failure) { handleException(failure); });
  show();
  progress->hide();
}

LauncherPanel::~LauncherPanel() {
  // The handler captures this panel and must not outlive it. Passing `this` as the owner leaves a
  // handler that someone else has installed since in place.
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

  pbox = new QLineEdit(this);
  pbox->setStyleSheet(LINEEDIT_CSS);
  pbox->setGeometry(515, 364, 214, 29);
  pbox->setEchoMode(QLineEdit::Password);
  pbox->setToolTip(QStringLiteral("Enter your Fizzwick account password here"));
  // The chooser works on the three controls directly and reports back through two callbacks, one
  // with the credentials to send and one to show or end the busy state. goButton is created after
  // this, so the second callback must not run before the constructor has made it.
  accounts = new AccountChooser(
      this, {ubox, pbox, rememberMe},
      [this](Credentials credentials) { sendLogin(std::move(credentials)); },
      [this](bool waiting) { goButton->showBusy(waiting); });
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

// Takes at most one message per tick. The dialogs opened by HandleInput run their own event loops,
// in which this timer keeps firing, so the flag is tested before a message is taken: a later
// message stays queued until the dialog closes. An exit message behind an error, for example,
// takes effect only after the error box is dismissed. If handling throws, the scope object still
// clears the flag and polling goes on.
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
      accounts->clearPassword();
      break;
    case LAUNCHER_SAVE_USER:
      saveUser(message);
      break;
    case LAUNCHER_HIDE:
      // Hiding leaves the panel and its timer running, so a later LAUNCHER_SHOW is still received.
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
  // The closing flag is optional, so the length is tested before it is read. handleException sends
  // it as true.
  if (message.length() >= 3 && message.flagAt(1)) frame->close();
  SetLoginControlsEditable(true);
}

void LauncherPanel::showVersionUpdate(const LauncherMessage& message) {
  QMessageBox box(QMessageBox::Critical, texts::LauncherUpdateHeader, QString(), QMessageBox::Ok,
                  this);
  setPlainText(box, qtext(texts::launcherUpdateAvailable(message.textAt(0), message.textAt(1))));
  box.exec();
  const std::string address = message.textAt(2);
  // Strict parsing leaves a malformed address invalid instead of correcting it.
  if (!openWebAddress(QUrl(qtext(address), QUrl::StrictMode))) {
    getLogger().warning("Not opening the launcher download address, not a web address: " + address);
  }
  // The window closes whether or not the address could be opened.
  frame->close();
}

// One reply goes out however the dialog ends: the entered text, even when empty, or nullopt for a
// cancel. Only a cancel unlocks the controls; after a code they stay locked while the login goes
// on.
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
  // -1 hides the bar and skips any status text. Otherwise 42 shows 42%, while a value outside 0 to
  // 100, such as 101, leaves the bar where it was, because the toolkit ignores it.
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
    // Names the alternative outright, so the reply holds a bool whatever other types it could
    // carry.
    output.put(WindowReply(std::in_place_type<bool>, true));
    return;
  }
  // Any answer but Yes ends here, with the window closed and no reply queued.
  frame->close();
}

void LauncherPanel::saveUser(const LauncherMessage& message) {
  accounts->showSavedLogin(qtext(message.textAt(0)), qtext(message.textAt(1)));
}

// Locking and unlocking are not mirror images. Locking only disables the inputs, while unlocking
// also releases the chooser, hides the progress bar and clears the status line, so a status meant
// to stay visible must be set after this call.
void LauncherPanel::SetLoginControlsEditable(bool areEditable) {
  ubox->setEnabled(areEditable);
  pbox->setEnabled(areEditable);
  // The button's own flag is used, not setEnabled(), so the widget keeps its look and still
  // consumes presses that would otherwise drag the window.
  goButton->enabled = areEditable;
  if (!areEditable) return;
  accounts->unlock();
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

// Goes straight to Clicked(), past the button's `enabled` flag. The lock still holds, because a
// disabled box receives no keys.
void LauncherPanel::OnEnterPressed() {
  goButton->Clicked();
}

// Locks first, so that whatever submit() does to the controls is not overridden afterwards. The
// credentials are not sent from here but from sendLogin, when the chooser calls it.
void LauncherPanel::submitLogin() {
  SetLoginControlsEditable(false);
  accounts->submit();
}

void LauncherPanel::sendLogin(Credentials credentials) {
  output.put(WindowReply(std::move(credentials)));
}

void LauncherPanel::loadSavedUsernames() {
  accounts->loadSavedUsernames();
}

bool LauncherPanel::loginWaiting() const {
  return accounts->loginWaiting();
}

bool LauncherPanel::savedLoginsBusy() const {
  return accounts->busy();
}

void LauncherPanel::handleException(const std::exception_ptr& failure) {
  const std::string trace = describeFailure(failure);
  std::fprintf(stderr, "%s\n", trace.c_str());
  std::fflush(stderr);
  getLogger().exception(texts::LOG_CrashEncountered, failure);
  writeCrashFile(trace);
  // Queued instead of shown here, so the error box opens from a later poll, after the failed
  // handler has unwound. If a dialog is open at that moment, the error waits until it closes.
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
  // Mouse tracking delivers moves with no button held, so only this flag tells a drag from a
  // passing pointer.
  if (!dragging) return;
  const QPoint now = event->globalPos();
  // Screen coordinates are used because the window moves under the pointer, which would shift
  // local ones. From (400, 300) to (410, 295) the window moves by (10, -5); storing the new
  // position makes the next step add only the further distance.
  frame->move(frame->pos() + (now - lastMousePos));
  lastMousePos = now;
}

void LauncherPanel::mouseReleaseEvent(QMouseEvent* event) {
  if (event->button() == Qt::LeftButton) dragging = false;
}

void LauncherPanel::leaveEvent(QEvent*) {
  // A flag left set would make the window follow the pointer when it next crosses the panel, even
  // with no button held.
  dragging = false;
}

}  // namespace fzw
