#include "gui/account_chooser.h"

#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>
#include <cstdio>
#include <utility>

#include "accounts/saved_logins_store.h"
#include "core/texts.h"
#include "gui/plain_dialog_text.h"
#include "gui/saved_logins_thread.h"

namespace fzw {

AccountChooser::AccountChooser(QObject* parent, Boxes boxes, SendLogin send,
                               ShowWaiting showWaiting)
    : QObject(parent), boxes_(boxes), send_(std::move(send)), showWaiting_(std::move(showWaiting)) {
  connect(boxes_.rememberMe, &QCheckBox::stateChanged, this,
          &AccountChooser::rememberMeStateChanged);
  connect(boxes_.name, QOverload<int>::of(&QComboBox::currentIndexChanged), this,
          &AccountChooser::lookupUser);
  // Only the player's typing: the window's own changes of the texts do not emit these.
  connect(boxes_.name->lineEdit(), &QLineEdit::textEdited, this, [this] {
    form_.nameChanged();
    nameChosen();
  });
  connect(boxes_.password, &QLineEdit::textEdited, this, [this] {
    passwordFilledFor_.reset();
    form_.passwordChanged();
  });
}

template <typename Result>
void AccountChooser::askStore(std::function<Result()> call, std::function<void(Result)> done,
                              std::optional<PendingCookie> cookie) {
  const unsigned id = ++storeCallsAsked_;
  ++storeCallsPending_;
  if (cookie) pendingCookies_.emplace(id, *cookie);
  SavedLoginsThread::call<Result>(
      this, std::move(call),
      [this, done = std::move(done)](Result answer) {
        done(std::move(answer));
        sendWaitingLogin();
      },
      [this, id] {
        --storeCallsPending_;
        pendingCookies_.erase(id);
      });
}

void AccountChooser::loadSavedUsernames() {
  loadSavedUsernamesThen({});
}

void AccountChooser::showSavedLogin(const QString& name, const QString& cookie) {
  loadSavedUsernamesThen([this, name, cookie] {
    boxes_.name->setEditText(name);
    form_.nameChanged();
    nameChosen();
    fillPassword(cookie, name.trimmed());
  });
}

// Every load is shown, in the order asked: the store answers them in that order, and a later
// answer is never older than an earlier one. `shownUnchanged` runs after the list is shown when
// neither box changed since the load was asked.
void AccountChooser::loadSavedUsernamesThen(std::function<void()> shownUnchanged) {
  const LoginFormVersion::Stamp asked = form_.stamp();
  askStore<SavedLogins>(
      [] { return get_saved_logins(); },
      [this, asked, shownUnchanged = std::move(shownUnchanged)](SavedLogins logins) {
        const bool unchanged = form_.unchangedSince(asked);
        showSavedUsernames(logins, asked);
        if (shownUnchanged && unchanged) shownUnchanged();
      });
}

// The list is always refilled. A name typed or picked since the load was asked stays in the
// box, and so does the name of a login on its way; otherwise the saved selection becomes
// current and its cookie is looked up, unless the player typed a password meanwhile, which no
// cookie replaces.
void AccountChooser::showSavedUsernames(const SavedLogins& logins,
                                        const LoginFormVersion::Stamp& asked) {
  QComboBox* box = boxes_.name;
  const bool keepName = locked_ || !form_.nameUnchangedSince(asked);
  const QString shown = box->currentText();
  const int cursor = box->lineEdit()->cursorPosition();
  savedNames_.clear();
  for (const auto& entry : logins.pairs) savedNames_ << QString::fromStdString(entry.first);
  {
    // Entry changes while the list is refilled are not the player's picks: nothing is selected
    // and nothing is looked up before the list is complete.
    uboxInitialized_ = false;
    box->clear();
    box->clearEditText();
    box->addItems(savedNames_);
    if (keepName) {
      restoreName(shown, cursor);
      uboxInitialized_ = true;
      return;
    }
    if (logins.selected != -1) box->setCurrentIndex(logins.selected);
    uboxInitialized_ = true;
  }
  // What the box showed before is gone: an answer about it is stale.
  form_.nameChanged();
  nameChosen();
  if (form_.passwordUnchangedSince(asked)) lookupCookie(false);
}

// The name's entry is current again when the new list has it.
void AccountChooser::restoreName(const QString& shown, int cursor) {
  boxes_.name->setCurrentIndex(boxes_.name->findText(shown));
  boxes_.name->setEditText(shown);
  boxes_.name->lineEdit()->setCursorPosition(cursor);
}

void AccountChooser::nameChosen() {
  chosen_ = form_.stamp();
  chosenName_ = boxes_.name->currentText();
}

// A pick by the player supersedes every answer about the account box asked before it. The box
// selecting the saved entry of the name the player typed (on Enter) is no new choice: a password
// typed after the name stays the player's.
void AccountChooser::lookupUser(int) {
  if (!uboxInitialized_) return;
  form_.nameChanged();
  if (boxes_.name->currentText() != chosenName_) nameChosen();
  lookupCookie(true);
}

// A login waits for the cookie of a saved account; a name that is not saved has none to wait
// for.
void AccountChooser::lookupCookie(bool recordPick) {
  const QString current = boxes_.name->currentText();
  const QString name = current.trimmed();
  if (name.isEmpty()) return;
  const LoginFormVersion::Stamp asked = form_.stamp();
  std::optional<PendingCookie> pending;
  if (savedNames_.contains(name)) pending = PendingCookie{asked, name};
  askStore<std::optional<std::string>>(
      [name = name.toStdString()] { return get_cookie_for_login(name); },
      [this, asked, current, recordPick](std::optional<std::string> cookie) {
        if (!cookieMayFill(asked)) return;
        showCookie(current, cookie, recordPick);
      },
      pending);
}

// A newer pick, a refilled list, the player's typing or a cleared password since the cookie was
// asked supersedes it; and so does a password typed since the name was chosen.
bool AccountChooser::cookieMayFill(const LoginFormVersion::Stamp& asked) const {
  return form_.unchangedSince(asked) && form_.passwordUnchangedSince(chosen_);
}

void AccountChooser::showCookie(const QString& current, const std::optional<std::string>& cookie,
                                bool recordPick) {
  if (!cookie) {
    std::printf("%s%s.\n", texts::LOG_FailedToFindCookie, current.toStdString().c_str());
    std::fflush(stdout);
    return;
  }
  fillPassword(QString::fromStdString(*cookie), current.trimmed());
  boxes_.rememberMe->setChecked(true);
  if (!recordPick) return;
  askStore<bool>(
      [name = current.trimmed().toStdString()] {
        select_login(name);
        return true;
      },
      [](bool) {});
}

void AccountChooser::fillPassword(const QString& secret, const QString& forName) {
  boxes_.password->setText(secret);
  passwordFilledFor_ = forName;
}

void AccountChooser::clearPassword() {
  boxes_.password->clear();
  passwordFilledFor_.reset();
  form_.passwordChanged();
}

void AccountChooser::rememberMeStateChanged(int state) {
  if (state != Qt::Unchecked) return;
  const QString current = boxes_.name->currentText();
  askStore<bool>(
      [name = current.toStdString()] { return get_saved_logins().contains(name); },
      [this, current](bool saved) {
        // The player may have ticked the box again or shown another name meanwhile.
        if (!saved || boxes_.rememberMe->isChecked() || boxes_.name->currentText() != current) {
          return;
        }
        offerToForget(current);
      });
}

void AccountChooser::offerToForget(const QString& current) {
  QMessageBox question(QMessageBox::Question, QStringLiteral("Saved Accounts"), QString(),
                       QMessageBox::No | QMessageBox::Yes);
  setPlainText(question, QString::fromStdString(texts::forgetSavedLogin(current.toStdString())));
  if (question.exec() != QMessageBox::Yes) {
    boxes_.rememberMe->setChecked(true);
    return;
  }
  clearPassword();
  askStore<bool>([name = current.toStdString()] { return remove_login(name); }, [](bool) {});
  loadSavedUsernames();
}

// A go replaces a login still waiting from before the controls were unlocked: one login goes
// out per go, the launcher reads no second.
void AccountChooser::submit() {
  locked_ = true;
  waitingLogin_ = boxes_.name->currentText();
  sendWaitingLogin();
  if (waitingLogin_) showWaiting_(true);
}

bool AccountChooser::cookiePendingFor(const QString& name) const {
  for (const auto& [id, pending] : pendingCookies_) {
    if (pending.name == name.trimmed() && cookieMayFill(pending.asked)) return true;
  }
  return false;
}

void AccountChooser::sendWaitingLogin() {
  if (!waitingLogin_ || cookiePendingFor(*waitingLogin_)) return;
  const QString name = *waitingLogin_;
  waitingLogin_.reset();
  showWaiting_(false);
  send(name);
}

void AccountChooser::send(const QString& name) {
  // The texts go as typed, empty ones included: the login decides what to make of them.
  send_(Credentials{name.toStdString(), passwordFor(name).toStdString(),
                    boxes_.rememberMe->checkState() == Qt::Checked});
}

// A remembered cookie goes out only under the account it was remembered for: beside another
// name (one typed over it, or a saved account that has no cookie) the password is empty.
QString AccountChooser::passwordFor(const QString& name) const {
  if (passwordFilledFor_ && *passwordFilledFor_ != name.trimmed()) return {};
  return boxes_.password->text();
}

}  // namespace fzw
