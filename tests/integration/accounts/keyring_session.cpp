/*
 * Runs a private gnome-keyring for the integration tests and drives it through command-line tools.
 * The constructor points HOME and the XDG folders at a temporary folder, starts the daemon, waits
 * until the Secret Service name has an owner on the bus and then asks the bus for that owner's
 * process id. lookup(), store() and lock() each run one shell command, while freeze() and thaw()
 * send signals to the process id learned at the start. The environment changes apply to the whole
 * process and outlive the object.
 */
#include "integration/accounts/keyring_session.h"

#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <thread>

namespace fzw::test {

namespace {

struct CommandResult {
  int exitCode = -1;
  std::string output;
};

// pclose() closes the command's input and waits for it to end. The exit code is -1 if the shell
// did not exit normally, and output stays empty because the pipe only carries data to the command.
CommandResult runWithInput(const std::string& command, const std::string& input) {
  FILE* pipe = ::popen(command.c_str(), "w");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  std::fwrite(input.data(), 1, input.size(), pipe);
  const int status = ::pclose(pipe);
  return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, {}};
}

// Reads to the end of the output before pclose(), so a command that writes more than the pipe
// holds is not left blocked.
CommandResult runForOutput(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe) throw std::runtime_error("cannot run " + command);
  CommandResult result;
  char buffer[4096];
  std::size_t got;
  while ((got = std::fread(buffer, 1, sizeof buffer, pipe)) > 0) result.output.append(buffer, got);
  const int status = ::pclose(pipe);
  result.exitCode = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return result;
}

std::string busQuery(const std::string& method) {
  return "dbus-send --session --print-reply --dest=org.freedesktop.DBus /org/freedesktop/DBus "
         "org.freedesktop.DBus." +
         method + " string:org.freedesktop.secrets 2>/dev/null";
}

void setEnv(const char* name, const std::string& value) {
  ::setenv(name, value.c_str(), 1);
}

}  // namespace

KeyringSession::KeyringSession() : home_("fzw-keyring-") {
  if (!std::getenv("DBUS_SESSION_BUS_ADDRESS")) {
    throw std::runtime_error("no session bus: run this test under dbus-run-session");
  }
  const std::filesystem::path runtime = home_ / "run";
  std::filesystem::create_directories(runtime);
  ::chmod(runtime.c_str(), 0700);
  // The daemon and the later commands inherit these variables, so they must be set before the
  // first command runs.
  setEnv("HOME", home_.path().string());
  setEnv("XDG_DATA_HOME", (home_ / ".local/share").string());
  setEnv("XDG_CONFIG_HOME", (home_ / ".config").string());
  setEnv("XDG_CACHE_HOME", (home_ / ".cache").string());
  setEnv("XDG_RUNTIME_DIR", runtime.string());
  ::unsetenv("DISPLAY");
  ::unsetenv("WAYLAND_DISPLAY");

  // The password on standard input creates the login keyring and unlocks it.
  if (runWithInput("gnome-keyring-daemon --unlock --components=secrets >/dev/null 2>&1",
                   "keyring-test-password")
          .exitCode != 0) {
    throw std::runtime_error("gnome-keyring-daemon did not start");
  }
  // The exit code above does not show that the name is taken, so the bus is asked every 50 ms, for
  // about 20 s at most.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  while (runForOutput(busQuery("NameHasOwner")).output.find("boolean true") == std::string::npos) {
    if (std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("the Secret Service did not appear on the bus");
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  const std::string reply = runForOutput(busQuery("GetConnectionUnixProcessID")).output;
  // For a reply with "uint32 1234", at + 7 skips the seven characters of "uint32 " and stol()
  // reads 1234, stopping at the first non-digit. Without a match daemonPid_ stays 0, and freeze()
  // then throws.
  const auto at = reply.find("uint32 ");
  if (at != std::string::npos) daemonPid_ = std::stol(reply.substr(at + 7));
}

KeyringSession::~KeyringSession() {
  // kill() with process id 0 would signal the test's own process group, so an unknown id must end
  // here.
  if (daemonPid_ <= 0) return;
  thaw();  // a stopped daemon would act on the SIGTERM only once continued
  ::kill(static_cast<pid_t>(daemonPid_), SIGTERM);
}

std::optional<std::string> KeyringSession::lookup(const std::string& user) const {
  CommandResult result =
      runForOutput("secret-tool lookup user '" + user + "' server gloamburg 2>/dev/null");
  if (result.exitCode != 0) return std::nullopt;
  return result.output;
}

// The secret goes through standard input, not the command line. The user and server attributes are
// the ones lookup() searches by.
void KeyringSession::store(const std::string& user, const std::string& secret) const {
  const std::string command =
      "secret-tool store --label='test item' user '" + user + "' server gloamburg type plaintext";
  if (runWithInput(command, secret).exitCode != 0) {
    throw std::runtime_error("secret-tool could not store a secret for " + user);
  }
}

void KeyringSession::lock() const {
  const std::string command =
      "dbus-send --session --print-reply --dest=org.freedesktop.secrets /org/freedesktop/secrets "
      "org.freedesktop.Secret.Service.Lock "
      "array:objpath:/org/freedesktop/secrets/collection/login >/dev/null";
  if (std::system(command.c_str()) != 0) throw std::runtime_error("cannot lock the keyring");
}

// An unknown id throws as well, since a test that needs a silent daemon would otherwise run
// against one that answers.
void KeyringSession::freeze() const {
  if (daemonPid_ <= 0 || ::kill(static_cast<pid_t>(daemonPid_), SIGSTOP) != 0) {
    throw std::runtime_error("cannot stop gnome-keyring-daemon");
  }
}

// Continuing a process that is not stopped does no harm, so this may be called without a freeze()
// before it.
void KeyringSession::thaw() const {
  if (daemonPid_ > 0) ::kill(static_cast<pid_t>(daemonPid_), SIGCONT);
}

}  // namespace fzw::test
