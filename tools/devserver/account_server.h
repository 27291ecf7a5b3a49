#pragma once

#include <chrono>
#include <functional>
#include <map>
#include <mutex>
#include <string>

#include <nlohmann/json.hpp>

#include "demo_accounts.h"
#include "form_fields.h"
#include "persistent_cookies.h"

namespace fzw::devserver {

// What the account server answers to one login POST, and a line for the request log that names
// the form and the outcome but none of the secrets.
struct LoginReply {
  int status = 200;
  nlohmann::ordered_json body;
  std::string logLine;
};

// The account server's login exchange. Tells the four forms apart by their fields (queue token,
// two-step code, cookie, account name) and answers with the members the launcher reads:
// "success" ("true", "false", "partial", "delayed"), "cookie", "gameserver", "banner",
// "responseToken", "eta", "queueToken". Safe from any thread.
class AccountServer {
 public:
  using Clock = std::function<std::chrono::steady_clock::time_point()>;

  AccountServer(DemoAccounts accounts, PersistentCookies& cookies,
                Clock clock = std::chrono::steady_clock::now);

  LoginReply handle(const FormFields& form);

 private:
  struct TwoStepLogin {
    std::string username;
    bool persistent = false;
    int attemptsLeft = 0;
    std::chrono::steady_clock::time_point expires;
  };
  struct QueuedLogin {
    std::string username;
    bool persistent = false;
    std::chrono::steady_clock::time_point readyAt;
    std::chrono::steady_clock::time_point expires;
  };

  LoginReply passwordLogin(const FormFields& form);
  LoginReply cookieLogin(const FormFields& form);
  LoginReply twoStepLogin(const FormFields& form);
  LoginReply queueLogin(const FormFields& form);
  LoginReply grant(const DemoAccount& account, bool persistent, const std::string& form);
  LoginReply askForCode(const DemoAccount& account, TwoStepLogin pending,
                        const std::string& banner);
  LoginReply queue(const std::string& token, const QueuedLogin& queued);
  void forgetExpired();

  DemoAccounts accounts_;
  PersistentCookies& cookies_;
  Clock clock_;
  std::mutex lock_;
  std::map<std::string, TwoStepLogin> twoStepByToken_;
  std::map<std::string, QueuedLogin> queueByToken_;
};

}  // namespace fzw::devserver
