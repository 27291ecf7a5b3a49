/*
 * Takes a snapshot of what the process was handed and renders it as text for people and as JSON
 * for tests. fromProcess fills the fields from the environment and the working directory, and the
 * other methods read those fields, so later changes to the environment do not show. Neither output
 * holds the play cookie whole: summary goes through shownCookie, recordLine through cookieDigest.
 */
#include "engine_environment.h"

#include <openssl/evp.h>
#ifdef _WIN32
#include <process.h>
#else
#include <unistd.h>
#endif
#include <stdlib.h>

#include <nlohmann/json.hpp>

#include <cstdlib>
#include <filesystem>

namespace fzw::demoengine {

namespace {

constexpr std::size_t kShownCharacters = 4;
// At 15 characters only the length is shown; at 16 the first four appear, a quarter of the cookie
// at most.
constexpr std::size_t kShortestShown = 16;

// Keeps an unset variable (nullopt) apart from one that is set but empty.
std::optional<std::string> variable(const char* name) {
  const char* value = std::getenv(name);
  if (!value) return std::nullopt;
  return std::string(value);
}

std::vector<std::string> toolkitVariableNames() {
#ifdef _WIN32
  char** entries = _environ;
#else
  char** entries = environ;
#endif
  std::vector<std::string> names;
  for (; entries && *entries; ++entries) {
    const std::string entry = *entries;
    // Searching back from position 0 can match only at the start, so "QT_A=1" gives "QT_A" and
    // "MY_QT_A=1" is skipped.
    if (entry.rfind("QT_", 0) == 0) names.push_back(entry.substr(0, entry.find('=')));
  }
  return names;
}

std::string orNotSet(const std::optional<std::string>& value) {
  return value ? *value : "(not set)";
}

}  // namespace

EngineEnvironment EngineEnvironment::fromProcess() {
  EngineEnvironment environment;
  environment.playCookie = variable("FZW_PLAYCOOKIE");
  environment.gameServer = variable("FZW_GAMESERVER");
  environment.persistCookie = variable("FZW_PERSISTCOOKIE");
  std::error_code ec;
  // If the folder cannot be read, the error code overload gives an empty path instead of throwing.
  environment.workingDirectory = std::filesystem::current_path(ec).string();
  environment.toolkitVariables = toolkitVariableNames();
  return environment;
}

std::string EngineEnvironment::shownCookie() const {
  if (!playCookie) return "(not set)";
  const std::string length = "(" + std::to_string(playCookie->size()) + " characters)";
  if (playCookie->size() < kShortestShown) return "… " + length;
  return playCookie->substr(0, kShownCharacters) + "… " + length;
}

std::string EngineEnvironment::cookieDigest() const {
  if (!playCookie) return "";
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  EVP_Digest(playCookie->data(), playCookie->size(), digest, &length, EVP_sha256(), nullptr);
  static const char hex[] = "0123456789abcdef";
  std::string text;
  for (unsigned int i = 0; i < length; ++i) {
    // High half first, so byte 0x3f becomes "3f" and the 32 bytes make 64 digits.
    text += hex[digest[i] >> 4];
    text += hex[digest[i] & 0x0f];
  }
  return text;
}

std::string EngineEnvironment::summary() const {
  return "FZWEngine (demo) started\n"
         "  game server:      " +
         orNotSet(gameServer) + "\n" + "  play cookie:      " + shownCookie() + "\n" +
         "  remembered login: " + orNotSet(persistCookie) + "\n" +
         "  working folder:   " + workingDirectory + "\n";
}

std::string EngineEnvironment::recordLine() const {
  nlohmann::ordered_json record = {
#ifdef _WIN32
      {"pid", static_cast<long long>(::_getpid())},
#else
      {"pid", static_cast<long long>(::getpid())},
#endif
      {"playCookieSet", playCookie.has_value()},
      {"playCookieSha256", cookieDigest()},
      {"playCookieLength", playCookie ? playCookie->size() : 0},
      {"gameServer", gameServer ? nlohmann::ordered_json(*gameServer) : nullptr},
      {"persistCookie", persistCookie ? nlohmann::ordered_json(*persistCookie) : nullptr},
      {"workingDirectory", workingDirectory},
      {"toolkitVariables", toolkitVariables}};
  // Indent -1 keeps the record on one line; bytes that are not valid UTF-8 are replaced, where the
  // default handler would throw.
  return record.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
}

}  // namespace fzw::demoengine
