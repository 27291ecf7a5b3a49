#include "updater/updater.h"

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "core/log.h"
#include "core/message_types.h"
#include "core/settings.h"
#include "core/shutdown_blocker.h"
#include "updater/exit_cleanup.h"
#include "updater/updater_unavailable.h"
#include "updater/wide_text.h"

namespace fzw {

namespace {

constexpr const char* kCompanyName = "Fizzwick";
constexpr const char* kApplicationName = "Gloamburg Launcher";
constexpr const char* kPublicKeyFile = "resources/dsa_pub.pem";

std::string asciiFeedAddress(const std::string& address) {
  for (char c : address) {
    if (static_cast<unsigned char>(c) > 0x7F) {
      throw UpdaterUnavailable("the update feed address is not ASCII: " + address);
    }
  }
  return address;
}

// The key file as text: line ends read as "\n", as a text-mode read gives them on Windows.
std::string readPublicKey() {
  const auto path = resource_path(kPublicKeyFile);
  std::ifstream file(path, std::ios::binary);
  std::ostringstream content;
  if (!file || !(content << file.rdbuf())) {
    throw UpdaterUnavailable("cannot read the update public key " + path.u8string());
  }
  std::string text = content.str();
  std::string normalised;
  normalised.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normalised.push_back(text[i]);
  }
  return normalised;
}

}  // namespace

Updater::Updater(LauncherToGuiQueue& output, const WinSparkleApi& functions)
    : launcherToGui(output), library(functions) {
  const Settings& s = settings();
  const std::string feed = asciiFeedAddress(s.DefaultAppcast);
  const std::string publicKey = readPublicKey();

  library.set_appcast_url(feed.c_str());
  library.set_app_details(widenUtf8(kCompanyName).c_str(), widenUtf8(kApplicationName).c_str(),
                          widenUtf8(s.Version).c_str());
  if (library.set_dsa_pub_pem(publicKey.c_str()) != 1) {
    throw UpdaterUnavailable("the update library rejected the public key in " +
                             resource_path(kPublicKeyFile).u8string());
  }
  library.set_can_shutdown_callback(wrapCallback<&Updater::canShutdown, int>());
  library.set_shutdown_request_callback(wrapCallback<&Updater::requestShutdown>());
  library.init();
  registerExitCleanup(library.cleanup);
}

void Updater::checkForUpdates() {
  library.check_update_without_ui();
}

bool Updater::canShutdown() {
  // The library asks again later while the answer is no.
  const std::vector<std::string> busy = ShutdownBlocker::active();
  if (busy.empty()) return true;
  std::string what;
  for (const std::string& work : busy) what += (what.empty() ? "" : "; ") + work;
  getLogger().info("The launcher update waits until this ends: " + what);
  return false;
}

void Updater::requestShutdown() {
  launcherToGui.put(LauncherMessage::with(LAUNCHER_EXIT));
}

}  // namespace fzw
