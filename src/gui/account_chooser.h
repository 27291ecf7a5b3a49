#pragma once

#include <QObject>
#include <QString>
#include <QStringList>
#include <functional>
#include <map>
#include <optional>
#include <string>

#include "accounts/saved_logins.h"
#include "core/launcher_queues.h"
#include "gui/login_form_version.h"

class QCheckBox;
class QComboBox;
class QLineEdit;

namespace fzw {

// The saved accounts behind the login form: fills the account box from the saved logins store,
// the password box with the remembered cookie of the account shown, offers to forget an account,
// and builds the login the go button sends.
//
// The store's calls run on its own thread (SavedLoginsThread) and answer later; an answer never
// undoes what the player did after it was asked. The login carries the name shown and the
// password typed at the moment of go; a remembered cookie goes only with its own name, and only
// while the player has typed no password since choosing that name. The one answer a login waits
// for is that cookie, when it is still on its way.
class AccountChooser : public QObject {
 public:
  struct Boxes {
    QComboBox* name = nullptr;
    QLineEdit* password = nullptr;
    QCheckBox* rememberMe = nullptr;
  };
  using SendLogin = std::function<void(Credentials)>;
  // Told true while a login waits for a cookie, false once it has gone.
  using ShowWaiting = std::function<void(bool)>;

  AccountChooser(QObject* parent, Boxes boxes, SendLogin send, ShowWaiting showWaiting);

  // Asks the store for the saved accounts and shows them when they come.
  void loadSavedUsernames();
  // The launcher saved `name` with `cookie` after a login: the list is reloaded, then both are
  // shown unless the player (or the launcher) changed a box meanwhile.
  void showSavedLogin(const QString& name, const QString& cookie);
  // The launcher emptied the password box (a login no longer good).
  void clearPassword();
  // The go button: the boxes are locked from here until unlocked.
  void submit();
  void unlock() { locked_ = false; }

  // On every change of the account box's current entry.
  void lookupUser(int index);
  // On every change of the Remember Me box.
  void rememberMeStateChanged(int state);

  // False while the list is refilled: entry changes then are not the player's picks.
  bool uboxInitialized() const { return uboxInitialized_; }
  // True while a login waits for a cookie.
  bool loginWaiting() const { return waitingLogin_.has_value(); }
  // True while a call into the store has not answered yet.
  bool busy() const { return storeCallsPending_ > 0; }

 private:
  // A cookie on its way for `name`, asked when the form was at `asked`.
  struct PendingCookie {
    LoginFormVersion::Stamp asked;
    QString name;
  };

  template <typename Result>
  void askStore(std::function<Result()> call, std::function<void(Result)> done,
                std::optional<PendingCookie> cookie = std::nullopt);
  void loadSavedUsernamesThen(std::function<void()> shownUnchanged);
  void showSavedUsernames(const SavedLogins& logins, const LoginFormVersion::Stamp& asked);
  void restoreName(const QString& shown, int cursor);
  void nameChosen();
  void lookupCookie(bool recordPick);
  bool cookieMayFill(const LoginFormVersion::Stamp& asked) const;
  void showCookie(const QString& current, const std::optional<std::string>& cookie,
                  bool recordPick);
  void fillPassword(const QString& secret, const QString& forName);
  void offerToForget(const QString& current);
  bool cookiePendingFor(const QString& name) const;
  void sendWaitingLogin();
  void send(const QString& name);
  QString passwordFor(const QString& name) const;

  Boxes boxes_;
  SendLogin send_;
  ShowWaiting showWaiting_;
  bool uboxInitialized_ = false;
  bool locked_ = false;
  int storeCallsPending_ = 0;
  unsigned storeCallsAsked_ = 0;
  std::map<unsigned, PendingCookie> pendingCookies_;
  LoginFormVersion form_;
  // The form when the name shown was chosen (typed, picked, or shown by a list): a password
  // typed since then is the player's for that name, and no cookie replaces it.
  LoginFormVersion::Stamp chosen_;
  QString chosenName_;
  // The saved account names of the last list shown.
  QStringList savedNames_;
  // The account whose remembered cookie the password box holds, if it holds one.
  std::optional<QString> passwordFilledFor_;
  // The name shown at the go of a login that waits for its cookie.
  std::optional<QString> waitingLogin_;
};

}  // namespace fzw
