/*
 * Turns the JSON accounts file into a checked list of accounts and searches it by name. The text
 * goes from load to fromJsonText, which has readAccount check each entry and then rejects repeated
 * names. A single fault rejects the whole file, so callers never get a partly filled list.
 */
#include "demo_accounts.h"

#include <nlohmann/json.hpp>

#include <fstream>
#include <sstream>
#include <stdexcept>

namespace fzw::devserver {

namespace {

using nlohmann::json;

// The fallback stands in only for an absent member. One that is present but not text, null
// included, throws, and an empty text is kept as it is.
std::string textMember(const json& object, const char* name, const std::string& fallback = "") {
  if (!object.contains(name)) return fallback;
  if (!object[name].is_string())
    throw std::runtime_error(std::string("\"") + name + "\" must be text");
  return object[name].get<std::string>();
}

// An empty text still gives a set value, so it counts as present in the check for conflicting
// members.
std::optional<std::string> optionalText(const json& object, const char* name) {
  if (!object.contains(name)) return std::nullopt;
  return textMember(object, name);
}

DemoAccount readAccount(const json& item, const std::string& defaultServer) {
  if (!item.is_object()) throw std::runtime_error("each account must be an object");
  DemoAccount account;
  account.username = textMember(item, "username");
  if (account.username.empty()) throw std::runtime_error("an account has no \"username\"");
  // The password must be present but may be empty, whereas an empty username is refused like a
  // missing one.
  if (!item.contains("password")) {
    throw std::runtime_error("account " + account.username + " has no \"password\"");
  }
  account.password = textMember(item, "password");
  account.gameserver = textMember(item, "gameserver", defaultServer);
  account.note = textMember(item, "note");
  account.refusal = optionalText(item, "refusal");
  account.twoStepCode = optionalText(item, "twoStepCode");
  account.twoStepPrompt = textMember(item, "twoStepPrompt");
  if (item.contains("queueSeconds")) {
    // Refuses 2.5 and "5" as well as negative numbers. 0 is accepted and still sets the value, so
    // such an account goes through the queue without a wait.
    if (!item["queueSeconds"].is_number_integer() || item["queueSeconds"].get<int>() < 0) {
      throw std::runtime_error("account " + account.username +
                               ": \"queueSeconds\" must be a whole number of 0 or more");
    }
    account.queueSeconds = item["queueSeconds"].get<int>();
  }
  // Each has_value() adds 0 or 1. A refusal together with "queueSeconds": 0 makes 2 and is
  // rejected, because the members' presence counts, not their values.
  int kinds = account.refusal.has_value() + account.twoStepCode.has_value() +
              account.queueSeconds.has_value();
  if (kinds > 1) {
    throw std::runtime_error("account " + account.username +
                             " may have only one of refusal, twoStepCode and queueSeconds");
  }
  return account;
}

}  // namespace

DemoAccounts DemoAccounts::load(const std::filesystem::path& file) {
  std::ifstream in(file);
  if (!in) throw std::runtime_error("cannot read the accounts file " + file.string());
  std::ostringstream text;
  text << in.rdbuf();
  return fromJsonText(text.str(), file.string());
}

DemoAccounts DemoAccounts::fromJsonText(const std::string& text, const std::string& origin) {
  try {
    json document = json::parse(text);
    if (!document.is_object() || !document.contains("accounts") ||
        !document["accounts"].is_array()) {
      throw std::runtime_error("it must be an object with an \"accounts\" array");
    }
    const std::string defaultServer = textMember(document, "gameserver", "127.0.0.1:7198");
    DemoAccounts accounts;
    for (const json& item : document["accounts"]) {
      DemoAccount account = readAccount(item, defaultServer);
      // Searches the accounts read so far, so the second entry of a name fails. The comparison is
      // exact, including upper and lower case.
      if (accounts.find(account.username)) {
        throw std::runtime_error("account " + account.username + " is listed twice");
      }
      accounts.accounts_.push_back(std::move(account));
    }
    return accounts;
  } catch (const std::exception& error) {
    // Catches the JSON library's errors as well as those thrown above, so each message gets the
    // origin in front.
    throw std::runtime_error("accounts file " + origin + ": " + error.what());
  }
}

// The pointer leads into this object's own vector, so it is valid only while the object lives and
// its list is unchanged. Null means no such account.
const DemoAccount* DemoAccounts::find(const std::string& username) const {
  for (const auto& account : accounts_) {
    if (account.username == username) return &account;
  }
  return nullptr;
}

std::string DemoAccounts::describe() const {
  // The starting widths are the lengths of the headings "account" and "password". No cell is wider
  // than its column, so the unsigned subtractions in row cannot wrap. With a longest name of 10
  // characters, "account" is followed by 10 - 7 + 2 = 5 spaces.
  std::size_t nameWidth = 7, passwordWidth = 8;
  for (const auto& account : accounts_) {
    nameWidth = std::max(nameWidth, account.username.size());
    passwordWidth = std::max(passwordWidth, account.password.size());
  }
  auto row = [&](const std::string& name, const std::string& password, const std::string& note) {
    return "  " + name + std::string(nameWidth - name.size() + 2, ' ') + password +
           std::string(passwordWidth - password.size() + 2, ' ') + note + "\n";
  };
  std::string table = row("account", "password", "what it shows");
  for (const auto& account : accounts_) {
    table += row(account.username, account.password, account.note);
  }
  return table;
}

}  // namespace fzw::devserver
