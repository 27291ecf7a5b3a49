#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

namespace fzw::devserver {

// What the command line asks for.
struct DevServerOptions {
  std::optional<std::filesystem::path> content;
  std::filesystem::path accounts;
  std::filesystem::path site;
  std::string bind = "127.0.0.1";
  int port = 8443;
  std::vector<std::string> names;  // more names for the server certificate
  std::optional<std::filesystem::path> caOut;
  std::optional<std::filesystem::path> stateDir;
  std::optional<std::filesystem::path> readyFile;
  std::string launcherVersion;
  std::vector<std::pair<std::string, int>> statusRules;
  std::vector<std::pair<std::string, std::chrono::milliseconds>> delayRules;
  std::uint64_t contentRate = 0;  // bytes a second for /content/, 0: unlimited
  bool quiet = false;
  bool printAccounts = false;
  bool showHelp = false;

  // Where the CA certificate goes: --ca-out, else ca.pem in the state folder, else the current
  // folder's fzw-devserver-ca.pem.
  std::filesystem::path caPath() const;
};

class UsageError : public std::invalid_argument {
 public:
  explicit UsageError(const std::string& what) : std::invalid_argument(what) {}
};

// Reads the arguments after the program name; `dataDir` holds the default accounts file and
// site, `launcherVersion` is the version announced by default. Throws UsageError.
DevServerOptions parseDevServerOptions(const std::vector<std::string>& arguments,
                                       const std::filesystem::path& dataDir,
                                       const std::string& launcherVersion);

// "2M", "500k", "65536": bytes a second (k and M are 1024 and 1048576). Throws UsageError.
std::uint64_t parseRate(const std::string& text);

std::string devServerUsage();

}  // namespace fzw::devserver
