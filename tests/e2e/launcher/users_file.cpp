/*
 * Turns a saved-accounts file into a UsersFile by chaining decompression, JSON parsing and cookie
 * decoding, failing with an exception when the outer shape is wrong.
 */
#include "users_file.h"

#include <stdexcept>

#include <nlohmann/json.hpp>

#include "child_process.h"

namespace fzw::e2e {

// Rotating by 13 twice restores a letter, so this both encodes and decodes: 'n' gives (13 + 13) %
// 26 = 0, hence 'a'. Other bytes pass unchanged.
std::string rot13(const std::string& text) {
  std::string turned = text;
  for (char& c : turned) {
    if (c >= 'a' && c <= 'z') c = static_cast<char>('a' + (c - 'a' + 13) % 26);
    if (c >= 'A' && c <= 'Z') c = static_cast<char>('A' + (c - 'A' + 13) % 26);
  }
  return turned;
}

UsersFile UsersFile::read(const std::filesystem::path& file) {
  const std::string json = runChecked({"xz", "--decompress", "--stdout", file.string()});
  // The ordered variant keeps the accounts in file order; plain json would sort them by name.
  const auto document = nlohmann::ordered_json::parse(json);
  if (!document.is_array() || document.size() != 3) {
    throw std::runtime_error(".users does not hold [version, selected, accounts]: " + json);
  }
  UsersFile users;
  users.version = document[0].get<long long>();
  users.selected = document[1].get<long long>();
  for (const auto& [name, cookie] : document[2].items()) {
    std::optional<std::string> decoded;
    if (!cookie.is_null()) decoded = rot13(cookie.get<std::string>());
    users.accounts.emplace_back(name, decoded);
  }
  return users;
}

// Null means no such account, while a pointer to an empty optional means an account whose cookie
// is null. The pointer refers into accounts, so changing that vector can invalidate it.
const std::optional<std::string>* UsersFile::cookieOf(const std::string& name) const {
  for (const auto& account : accounts) {
    if (account.first == name) return &account.second;
  }
  return nullptr;
}

}  // namespace fzw::e2e
