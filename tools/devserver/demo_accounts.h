#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace fzw::devserver {

// One account of the local account server. At most one of refusal, two-step code and queue
// wait is set; none makes a plain account.
struct DemoAccount {
  std::string username;
  std::string password;
  std::string gameserver;
  std::string note;                        // what the account shows, for the account list
  std::optional<std::string> refusal;      // the banner of a refused login
  std::optional<std::string> twoStepCode;  // the code a two-step login asks for
  std::string twoStepPrompt;               // the banner of the two-step dialog
  std::optional<int> queueSeconds;         // how long the login queue holds the player
};

// The accounts of a JSON file:
//   {"gameserver": "host:port",
//    "accounts": [{"username": ..., "password": ..., "note": ...,
//                  "refusal": ... | "twoStepCode": ..., "twoStepPrompt": ... |
//                  "queueSeconds": n, "gameserver": ...}, ...]}
class DemoAccounts {
 public:
  // Throws std::runtime_error naming the file and the fault.
  static DemoAccounts load(const std::filesystem::path& file);
  static DemoAccounts fromJsonText(const std::string& text, const std::string& origin);

  const DemoAccount* find(const std::string& username) const;
  const std::vector<DemoAccount>& all() const { return accounts_; }

  // A table for people: account, password, what it shows.
  std::string describe() const;

 private:
  std::vector<DemoAccount> accounts_;
};

}  // namespace fzw::devserver
