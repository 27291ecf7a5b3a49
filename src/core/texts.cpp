#include "core/texts.h"

#include "core/settings.h"

namespace fzw::texts {

std::string GUI_UpdateCheckFailed() {
  return "Uh oh! The update check failed. Check " + settings().StatusPageUrl +
         " for more information.";
}

std::string fill(const std::string& pattern, std::initializer_list<std::string> values) {
  std::string out;
  auto next = values.begin();
  for (std::size_t i = 0; i < pattern.size(); ++i) {
    if (pattern[i] == '%' && next != values.end() && i + 1 < pattern.size()) {
      char kind = pattern[i + 1];
      if (kind == 's' || kind == 'd') {
        out += *next++;
        ++i;
        continue;
      }
      if (kind == '(') {
        auto close = pattern.find(")s", i + 2);
        if (close != std::string::npos) {
          out += *next++;
          i = close + 1;
          continue;
        }
      }
    }
    out += pattern[i];
  }
  return out;
}

std::string nonOkResponse(long status) {
  return fill(ERR_Non200Resp, {std::to_string(status)});
}

std::string queueStatus(long long seconds) {
  return fill(GUI_Queue, {std::to_string(seconds)});
}

std::string crashedQuestion(long long exitCode) {
  return fill(GUI_CrashedQuestion, {std::to_string(exitCode)});
}

std::string loginAgain(const std::string& account) {
  return fill(GUI_LoginAgain, {account});
}

std::string forgetSavedLogin(const std::string& account) {
  return fill(GUI_FORGET_SAVED_LOGIN, {account});
}

std::string versionLabel(const std::string& version) {
  return fill(GUI_VersionLabel, {version});
}

std::string launcherUpdateAvailable(const std::string& version, const std::string& notes) {
  return fill(LauncherUpdateAvailabile, {version, notes});
}

}  // namespace fzw::texts
