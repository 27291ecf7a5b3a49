#include <stdexcept>

#include "launcher/fzw_launcher.h"

namespace fzw {

void FZWLauncher::enterSubmitCredentials(const std::string&, const std::string&, bool) {
  throw std::logic_error("login is not built yet");
}
void FZWLauncher::enterRememberMeLogin() { throw std::logic_error("login is not built yet"); }
void FZWLauncher::enterLoginResponse() { throw std::logic_error("login is not built yet"); }
void FZWLauncher::enterGetTFACode() { throw std::logic_error("login is not built yet"); }
void FZWLauncher::enterSubmitTFACode() { throw std::logic_error("login is not built yet"); }
void FZWLauncher::enterDelayed(std::int64_t) { throw std::logic_error("login is not built yet"); }
void FZWLauncher::enterCheckQueue() { throw std::logic_error("login is not built yet"); }
std::optional<nlohmann::ordered_json> FZWLauncher::parseWebServerResponse() { return std::nullopt; }

}  // namespace fzw
