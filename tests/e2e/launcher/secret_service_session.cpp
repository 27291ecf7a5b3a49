/*
 * Starts a private D-Bus session bus with a gnome-keyring daemon on it and returns from the
 * constructor only once the keyring owns the Secret Service name. The bus socket, its
 * configuration, the password and the logs live in a temporary folder, while the keyring's data
 * goes under the given home. The daemon, the readiness probe and lookups share one environment,
 * which puts them all on this bus.
 */
#include "secret_service_session.h"

#include <stdexcept>
#include <thread>

namespace fzw::e2e {

namespace fs = std::filesystem;

namespace {

// No service directory is listed, so the bus cannot start a provider on demand and the constructor
// has to launch the keyring itself.
std::string busConfiguration(const fs::path& socket) {
  return R"(<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:path=)" +
         socket.string() + R"(</listen>
  <auth>EXTERNAL</auth>
  <policy context="default">
    <allow send_destination="*" eavesdrop="true"/>
    <allow eavesdrop="true"/>
    <allow own="*"/>
  </policy>
</busconfig>
)";
}

}  // namespace

SecretServiceSession::SecretServiceSession(const fs::path& home) : home_(home) {
  const fs::path socket = folder_ / "bus";
  address_ = "unix:path=" + socket.string();
  test::writeFile(folder_ / "bus.conf", busConfiguration(socket));
  ProcessOptions busOptions;
  busOptions.arguments = {"dbus-daemon", "--nofork",
                          "--config-file=" + (folder_ / "bus.conf").string()};
  busOptions.errorFile = folder_ / "bus.log";
  bus_ = std::make_unique<ChildProcess>(busOptions);

  fs::create_directories(home_ / "runtime");
  // The XDG rules want the runtime directory accessible to its owner alone.
  fs::permissions(home_ / "runtime", fs::perms::owner_all);
  test::writeFile(folder_ / "password", "lamplighter");
  ProcessOptions keyringOptions;
  keyringOptions.arguments = {"gnome-keyring-daemon", "--foreground", "--unlock",
                              "--components=secrets"};
  keyringOptions.environment = environment();
  // --unlock reads the password from standard input.
  keyringOptions.inputFile = folder_ / "password";
  keyringOptions.errorFile = folder_ / "keyring.log";
  keyringOptions.outputFile = folder_ / "keyring.log";

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  auto ask = [this] {
    return runProgram({"dbus-send", "--bus=" + address_, "--print-reply",
                       "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus",
                       "org.freedesktop.DBus.NameHasOwner", "string:org.freedesktop.secrets"},
                      std::chrono::seconds(10), environment());
  };
  // NameHasOwner succeeds with either answer, so the exit status tells that the bus is up and the
  // text whether the keyring has claimed its name. The daemon is started once, after the first
  // successful reply, so that it finds a bus to connect to; a later reply then ends the loop.
  for (;;) {
    const ProgramResult answer = ask();
    if (answer.status == 0) {
      if (!keyring_) keyring_ = std::make_unique<ChildProcess>(keyringOptions);
      if (answer.output.find("boolean true") != std::string::npos) break;
    }
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("no Secret Service on the private bus: " +
                               test::readFile(folder_ / "bus.log"));
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}

SecretServiceSession::~SecretServiceSession() {
  // The keyring goes first, while its bus is still there.
  keyring_.reset();
  bus_.reset();
}

Environment SecretServiceSession::environment() const {
  Environment environment = Environment::inherited();
  environment.set("DBUS_SESSION_BUS_ADDRESS", address_)
      .set("HOME", home_.string())
      .set("XDG_DATA_HOME", (home_ / ".local/share").string())
      .set("XDG_CONFIG_HOME", (home_ / ".config").string())
      .set("XDG_CACHE_HOME", (home_ / ".cache").string())
      .set("XDG_RUNTIME_DIR", (home_ / "runtime").string())
      .unset("DISPLAY");
  return environment;
}

std::optional<std::string> SecretServiceSession::lookup(const std::string& account) const {
  const ProgramResult found =
      runProgram({"secret-tool", "lookup", "user", account, "server", "gloamburg"},
                 std::chrono::seconds(10), environment());
  // Any nonzero status gives nullopt, so a failed secret-tool run reads the same as a missing
  // secret.
  if (found.status != 0) return std::nullopt;
  return found.output;
}

}  // namespace fzw::e2e
