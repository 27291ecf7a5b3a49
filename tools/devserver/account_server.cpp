/*
 * Decides the outcome of each login form. The handle method takes the lock, drops expired tokens
 * and picks one login method by the fields present. A password login is refused, granted, or
 * parked in one of two maps under a random token, which the launcher sends back with its next form
 * to continue. Parked logins keep the account name, not a pointer, and look the account up again.
 * The private methods rely on the lock being held already and must not take it themselves.
 */
#include "account_server.h"

#include "secret_token.h"

namespace fzw::devserver {

namespace {

using std::chrono::seconds;
using Json = nlohmann::ordered_json;

// Counted afresh each time a pending login is stored, so a launcher that keeps checking the queue
// keeps its place.
constexpr seconds kPendingLifetime{600};
constexpr int kTwoStepAttempts = 3;

// A refusal is still HTTP status 200; the launcher sees it in "success". The reason goes to the
// log line only, and without a banner that member is left out.
LoginReply refuse(const std::string& form, const std::string& why,
                  const std::optional<std::string>& banner = std::nullopt) {
  Json body = {{"success", "false"}};
  if (banner) body["banner"] = *banner;
  return {200, body, form + ": refused (" + why + ")"};
}

std::string inQuotes(const std::string& text) {
  return "\"" + text + "\"";
}

}  // namespace

AccountServer::AccountServer(DemoAccounts accounts, PersistentCookies& cookies, Clock clock)
    : accounts_(std::move(accounts)), cookies_(cookies), clock_(std::move(clock)) {}

LoginReply AccountServer::handle(const FormFields& form) {
  std::lock_guard<std::mutex> guard(lock_);
  // Runs before the lookups, so the methods below treat an expired token just like an unknown one.
  forgetExpired();
  // The order decides when a form has several of these fields: a queue token wins over a two-step
  // code, that over a cookie, and the account name comes last.
  if (form.has("queueToken")) return queueLogin(form);
  if (form.has("appToken") || form.has("authToken")) return twoStepLogin(form);
  if (form.has("cookie")) return cookieLogin(form);
  if (form.has("username")) return passwordLogin(form);
  return {400,
          {{"success", "false"}, {"banner", "The account server did not understand this login."}},
          "login form not understood"};
}

LoginReply AccountServer::passwordLogin(const FormFields& form) {
  const std::string username = form.getOr("username", "");
  const std::string what = "password login for " + inQuotes(username);
  const DemoAccount* account = accounts_.find(username);
  // An unknown account and a wrong password get the same reply. The account's own refusal banner
  // comes after this check, so it needs the right password.
  if (!account || account->password != form.getOr("password", "")) {
    return refuse(what, "wrong account or password");
  }
  if (account->refusal) return refuse(what, "account refused", account->refusal);
  const bool persistent = form.getOr("persistent", "false") == "true";
  if (account->twoStepCode) {
    return askForCode(*account, {username, persistent, kTwoStepAttempts, {}},
                      account->twoStepPrompt);
  }
  if (account->queueSeconds) {
    const auto now = clock_();
    return queue(randomToken(), {username, persistent, now + seconds(*account->queueSeconds), {}});
  }
  return grant(*account, persistent, what);
}

LoginReply AccountServer::cookieLogin(const FormFields& form) {
  const std::string what = "cookie login";
  auto username = cookies_.usernameFor(form.getOr("cookie", ""));
  // Null both for an unknown cookie and for a remembered name that has no account; the two are
  // answered alike.
  const DemoAccount* account = username ? accounts_.find(*username) : nullptr;
  if (!account || account->refusal) {
    return refuse(what, "cookie not known",
                  std::string("Your saved login is no longer valid. Please enter your password."));
  }
  // A remembered login skips the two-step code and the queue: the launcher's cookie login takes
  // only a plain yes or no.
  return {200,
          {{"success", "true"}, {"gameserver", account->gameserver}},
          what + " for " + inQuotes(account->username) + ": success"};
}

LoginReply AccountServer::twoStepLogin(const FormFields& form) {
  const std::string what = "two-step login";
  auto pending = twoStepByToken_.find(form.getOr("authToken", ""));
  if (pending == twoStepByToken_.end()) {
    return refuse(what, "token not known",
                  std::string("Your two-step login has expired. Please log in again."));
  }
  // Copied because erase destroys the entry. Erasing before the code is checked makes each token
  // good for one try; a wrong code gets a new token.
  TwoStepLogin login = pending->second;
  twoStepByToken_.erase(pending);
  const DemoAccount* account = accounts_.find(login.username);
  if (!account) return refuse(what, "account gone");
  if (form.getOr("appToken", "") == account->twoStepCode.value_or("")) {
    return grant(*account, login.persistent, what + " for " + inQuotes(login.username));
  }
  // Starting from 3, the first wrong code leaves 2 tries, the second leaves 1, and the third
  // reaches 0 and ends the login.
  if (--login.attemptsLeft <= 0) {
    return refuse(what + " for " + inQuotes(login.username), "too many wrong codes",
                  std::string("Too many wrong codes. Please log in again."));
  }
  return askForCode(*account, login,
                    "That code is not right (" + std::to_string(login.attemptsLeft) +
                        " tries left). " + account->twoStepPrompt);
}

LoginReply AccountServer::queueLogin(const FormFields& form) {
  const std::string what = "queue check";
  const std::string token = form.getOr("queueToken", "");
  auto queued = queueByToken_.find(token);
  if (queued == queueByToken_.end()) {
    return refuse(what, "token not known",
                  std::string("Your place in the login queue has expired. Please log in again."));
  }
  // Too early: the token and readyAt stay the same, and only the expiry moves on.
  if (clock_() < queued->second.readyAt) return queue(token, queued->second);
  QueuedLogin login = queued->second;
  queueByToken_.erase(queued);
  const DemoAccount* account = accounts_.find(login.username);
  if (!account) return refuse(what, "account gone");
  return grant(*account, login.persistent, what + " for " + inQuotes(login.username));
}

LoginReply AccountServer::grant(const DemoAccount& account, bool persistent,
                                const std::string& what) {
  const std::string cookie = randomToken();
  // The cookie is sent in either case, but only a remembered one can be used for a later cookie
  // login.
  if (persistent) cookies_.remember(cookie, account.username);
  return {200,
          {{"success", "true"}, {"cookie", cookie}, {"gameserver", account.gameserver}},
          what + ": success" + (persistent ? " (persistent)" : "")};
}

LoginReply AccountServer::askForCode(const DemoAccount& account, TwoStepLogin pending,
                                     const std::string& banner) {
  const std::string token = randomToken();
  pending.expires = clock_() + kPendingLifetime;
  twoStepByToken_[token] = pending;
  return {200,
          {{"success", "partial"}, {"responseToken", token}, {"banner", banner}},
          "login for " + inQuotes(account.username) + ": two-step code asked for"};
}

LoginReply AccountServer::queue(const std::string& token, const QueuedLogin& queued) {
  const auto now = clock_();
  const auto waitMs =
      std::chrono::duration_cast<std::chrono::milliseconds>(queued.readyAt - now).count();
  // For example, 1500 ms gives (1500 + 999) / 1000 = 2 and 1000 ms gives 1, so waiting that long
  // does not end before readyAt by a rounded-off fraction.
  const long long eta = waitMs <= 0 ? 0 : (waitMs + 999) / 1000;  // whole seconds, rounded up
  // On a repeated check, queued refers to the very map entry written below; the copy lets the
  // expiry change without touching the const argument.
  QueuedLogin stored = queued;
  stored.expires = now + kPendingLifetime;
  queueByToken_[token] = stored;
  return {200,
          {{"success", "delayed"}, {"eta", eta}, {"queueToken", token}},
          "login for " + inQuotes(queued.username) + ": queued, " + std::to_string(eta) + " s"};
}

void AccountServer::forgetExpired() {
  const auto now = clock_();
  for (auto it = twoStepByToken_.begin(); it != twoStepByToken_.end();) {
    // Erasing invalidates the iterator, so the loop goes on from the one erase returns. An entry
    // whose expiry equals now is already dropped.
    it = it->second.expires <= now ? twoStepByToken_.erase(it) : std::next(it);
  }
  for (auto it = queueByToken_.begin(); it != queueByToken_.end();) {
    it = it->second.expires <= now ? queueByToken_.erase(it) : std::next(it);
  }
}

}  // namespace fzw::devserver
