/*
 * Sets up the WinSparkle update library in the constructor, in a fixed order: feed address,
 * application details and public key, then the callbacks, then the start, and last the cleanup for
 * process exit. From then on checkForUpdates triggers a check, and the library answers by calling
 * the wrapped member functions. Those write the outcome to the log, tell the library whether the
 * launcher may close, or put the exit message on the GUI's queue. updateFound and noUpdateFound
 * set the flag `found`, and updateFailed reads it to choose its message.
 */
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
    // Where char is signed, a byte such as 0xC3 is negative and would pass this comparison without
    // the cast.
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
  // Inserting a stream buffer that yields no characters sets the fail bit, so an empty key file
  // throws here just like a missing one.
  if (!file || !(content << file.rdbuf())) {
    throw UpdaterUnavailable("cannot read the update public key " + path.u8string());
  }
  std::string text = content.str();
  std::string normalised;
  normalised.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    // Drops a '\r' only when '\n' follows: "a\r\nb" becomes "a\nb", while a lone '\r' or one at
    // the very end stays.
    if (text[i] == '\r' && i + 1 < text.size() && text[i + 1] == '\n') continue;
    normalised.push_back(text[i]);
  }
  return normalised;
}

}  // namespace

Updater::Updater(LauncherToGuiQueue& output, const WinSparkleApi& functions)
    : launcherToGui(output), library(functions) {
  const Settings& s = settings();
  feed = asciiFeedAddress(s.DefaultAppcast);
  const std::string publicKey = readPublicKey();

  library.set_appcast_url(feed.c_str());
  // The widened strings are temporaries: their pointers are valid only until this call returns.
  library.set_app_details(widenUtf8(kCompanyName).c_str(), widenUtf8(kApplicationName).c_str(),
                          widenUtf8(s.Version).c_str());
  if (library.set_dsa_pub_pem(publicKey.c_str()) != 1) {
    throw UpdaterUnavailable("the update library rejected the public key in " +
                             resource_path(kPublicKeyFile).u8string());
  }
  // The library expects an int, so the adapter is made with that result type and turns
  // canShutdown's true into 1 and false into 0.
  library.set_can_shutdown_callback(wrapCallback<&Updater::canShutdown, int>());
  library.set_shutdown_request_callback(wrapCallback<&Updater::requestShutdown>());
  listenToLibraryEvents();
  // The launcher asks for one check at every start. Checks of the library's own would be a
  // second path, and before its first it would ask the player, at the second start, whether to
  // check automatically.
  if (library.set_automatic_check_for_updates) library.set_automatic_check_for_updates(0);
  // The library may act on its settings and callbacks as soon as it starts, so all of them are
  // handed over before this call.
  library.init();
  // Registered only after the start, so a constructor that threw earlier leaves no cleanup behind
  // for a library that was never started.
  registerExitCleanup(library.cleanup);
}

void Updater::listenToLibraryEvents() {
  // Each of these setters may be null in the table, so each is tested on its own before the call.
  if (library.set_did_find_update_callback) {
    library.set_did_find_update_callback(wrapCallback<&Updater::updateFound>());
  }
  if (library.set_did_not_find_update_callback) {
    library.set_did_not_find_update_callback(wrapCallback<&Updater::noUpdateFound>());
  }
  if (library.set_update_cancelled_callback) {
    library.set_update_cancelled_callback(wrapCallback<&Updater::updateCancelled>());
  }
  if (library.set_error_callback)
    library.set_error_callback(wrapCallback<&Updater::updateFailed>());
}

void Updater::checkForUpdates() {
  library.check_update_without_ui();
}

bool Updater::canShutdown() {
  // The library asks again later while the answer is no.
  const std::vector<std::string> busy = ShutdownBlocker::active();
  if (busy.empty()) return true;
  std::string what;
  // Joins the names with a separator only between them: "a" and "b" give "a; b".
  for (const std::string& work : busy) what += (what.empty() ? "" : "; ") + work;
  getLogger().info("The launcher update waits until this ends: " + what);
  return false;
}

void Updater::requestShutdown() {
  getLogger().info("The launcher update is ready to install: the launcher closes for it");
  // Only queues the message and returns, so the library's thread does not close the window itself.
  launcherToGui.put(LauncherMessage::with(LAUNCHER_EXIT));
}

void Updater::updateFound() {
  found = true;
  getLogger().info("A newer launcher is announced at " + feed + ": the update is offered");
}

void Updater::noUpdateFound() {
  // Clears what an earlier check may have set, so that a later failure is not blamed on a
  // download.
  found = false;
  getLogger().info("The launcher is up to date (" + feed + " announces no newer version)");
}

void Updater::updateCancelled() {
  getLogger().info("The launcher update was put off; nothing was installed");
}

void Updater::updateFailed() {
  if (found) {
    getLogger().warning(
        "The launcher update failed: its download broke off, or the downloaded installer's "
        "signature does not match the update key; nothing was installed");
  } else {
    getLogger().warning("The launcher update check failed: " + feed +
                        " could not be read as an update feed (not reachable over HTTPS, or "
                        "not an appcast); nothing was installed");
  }
}

}  // namespace fzw
