#pragma once

#include <filesystem>
#include <functional>
#include <map>
#include <optional>
#include <string>

namespace fzw {

struct HostPort {
  std::string host;
  int port = 443;
};

// The launcher's settings: computed once at start, read-only afterwards.
struct Settings {
  std::string Version;
  // Host settings (build constants, overridable through FIZZWICK_* environment variables).
  std::string WebHost;
  std::string SiteBase;
  std::string DownloadHost;
  std::string ContentHost;
  std::string StatusPageUrl;
  std::string AgentToken;
  // Addresses built on them.
  std::string DefaultAppcast;
  std::string DefaultJSONLauncherInfo;
  std::map<std::string, std::string> JSONLauncherDict;
  std::string DefaultDownloadLocation;
  HostPort SSLConnection;
  std::string LoginPostLocation;
  // Folders and files.
  std::filesystem::path ResourcesBaseDir;
  std::filesystem::path PatcherBaseDir;
  std::filesystem::path UsernameStore;
  std::string UserAgent;
  // The working directory at start; a relative PatcherBaseDir names a folder below it.
  std::filesystem::path startDirectory;
  // Packaged form: a `resources` folder stands beside the executable.
  bool packaged = false;
  std::filesystem::path packagedResourceDir;
};

// What the settings are computed from; the defaults read the real process.
struct SettingsInputs {
  std::function<std::optional<std::string>(const std::string&)> getenv;
  std::filesystem::path executablePath;
  std::filesystem::path workingDirectory;
  std::string platformTag;  // the tag at start, for UserAgent

  static SettingsInputs fromProcess();
};

Settings computeSettings(const SettingsInputs& inputs);

// The process's settings. Computed from the process on first use unless installed before.
const Settings& settings();
// Makes `s` the process's settings. Called at start (and by tests) before any other thread runs.
void installSettings(Settings s);

// True when `executable` has a packaged `resources` folder (see packagedResourceDirOf): an install.
// A build tree never has one there, so a build is always a development run.
bool isPackagedExecutable(const std::filesystem::path& executable);
// The folder that holds the packaged `resources` folder: the executable's own folder, or in a
// macOS bundle X.app/Contents/Resources. Empty for a development run.
std::filesystem::path packagedResourceDirOf(const std::filesystem::path& executable);

// Splits "host" or "host:port" ("[::1]:8443" for IPv6) into host and port, 443 by default.
HostPort parseHostPort(const std::string& hostWithPort);

// The platform tag. Evaluated anew at every call: the `.use_32bit` marker may come and go.
std::string getPlatform();
// The rule itself, for every system: `machineArchitecture` as Windows reports it.
std::string platformTagFor(const std::string& systemId, const std::string& machineArchitecture,
                           bool use32BitMarkerExists);

// The game folder as an absolute path: PatcherBaseDir resolved against the working directory at
// start. The game launch changes the working directory to the game folder, after which a relative
// PatcherBaseDir would name a folder inside it; every later use goes through this instead.
std::filesystem::path gameFolder();

// Locates one of the program's own resource files ("resources/Background.png").
std::filesystem::path resource_path(const std::string& filename);

}  // namespace fzw
