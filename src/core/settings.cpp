/*
 * Builds the launcher's settings from environment variables, build constants and the executable's
 * location, and keeps one copy for the process. The first use computes them from the process
 * unless a set was installed before. Folder and resource paths are derived from that copy, while
 * the platform tag is worked out anew at each call and can be asked for before the settings exist.
 */
#include "core/settings.h"

#include <cstdlib>
#include <mutex>

#include "platform/file_system.h"
#include "platform/path_resolution.h"
#include "platform/platform.h"

namespace fzw {

namespace {

// An empty variable counts as unset, so the built-in value is used for it.
std::string hostSetting(const SettingsInputs& in, const char* variable, const char* builtIn) {
  auto value = in.getenv(variable);
  return value && !value->empty() ? *value : std::string(builtIn);
}

// PATCHER_BASE wins whenever it is set; otherwise an install uses the executable's folder and a
// development run the working directory.
std::filesystem::path patcherBaseDir(const SettingsInputs& in, bool packaged) {
  if (auto value = in.getenv("PATCHER_BASE")) return std::filesystem::u8path(*value);
  if (packaged) return in.executablePath.parent_path();
  return std::filesystem::path("./");
}

std::optional<Settings>& installed() {
  static std::optional<Settings> value;
  return value;
}

// Shared by settings() and installSettings(), so that the computation runs at most once and not
// after an installation.
std::once_flag& computedOnce() {
  static std::once_flag flag;
  return flag;
}

}  // namespace

SettingsInputs SettingsInputs::fromProcess() {
  SettingsInputs in;
  in.getenv = platform::environmentVariable;
  in.executablePath = platform::executablePath();
  std::error_code ec;
  // The error_code form does not throw for an unreadable working directory; the path is then
  // empty.
  in.workingDirectory = std::filesystem::current_path(ec);
  in.platformTag = getPlatform();
  return in;
}

// The folder beside the executable is tried first, then the bundle layout. An empty result is what
// marks a development run.
std::filesystem::path packagedResourceDirOf(const std::filesystem::path& executable) {
  if (executable.empty()) return {};
  std::error_code ec;
  const auto folder = executable.parent_path();
  if (std::filesystem::is_directory(folder / "resources", ec)) return folder;
  // A macOS application bundle: the executable lies in X.app/Contents/MacOS and the resource
  // files in X.app/Contents/Resources.
  const auto bundleResources = folder.parent_path() / "Resources";
  // For X.app/Contents/MacOS/launcher, folder is X.app/Contents/MacOS and the result
  // X.app/Contents/Resources, provided that holds a `resources` folder.
  if (folder.filename() == "MacOS" && folder.parent_path().filename() == "Contents" &&
      std::filesystem::is_directory(bundleResources / "resources", ec)) {
    return bundleResources;
  }
  return {};
}

bool isPackagedExecutable(const std::filesystem::path& executable) {
  return !packagedResourceDirOf(executable).empty();
}

// "example.org:8443" gives example.org and 8443, "example.org" gives port 443, and "[::1]:8443"
// gives ::1 without its brackets.
HostPort parseHostPort(const std::string& hostWithPort) {
  HostPort hp{hostWithPort, 443};
  std::size_t colon;
  if (!hostWithPort.empty() && hostWithPort.front() == '[') {
    auto close = hostWithPort.find(']');
    // Without a closing bracket the whole text stays the host, with port 443.
    if (close == std::string::npos) return hp;
    hp.host = hostWithPort.substr(1, close - 1);
    // The search starts at the bracket, because the colons before it belong to the address.
    colon = hostWithPort.find(':', close);
  } else {
    colon = hostWithPort.rfind(':');
    if (colon != std::string::npos) hp.host = hostWithPort.substr(0, colon);
  }
  if (colon != std::string::npos) {
    try {
      // stoi throws on text without a leading number and on a value too large for int; both fall
      // back to 443, as in "host:".
      hp.port = std::stoi(hostWithPort.substr(colon + 1));
    } catch (const std::exception&) {
      hp.port = 443;
    }
  }
  return hp;
}

// Reads the environment and paths through `in`, so a test can supply its own. The hosts come first
// because the addresses below are built from them.
Settings computeSettings(const SettingsInputs& in) {
  Settings s;
  s.Version = FZW_VERSION;
  s.WebHost = hostSetting(in, "FIZZWICK_WEB_HOST", FZW_WEB_HOST);
  s.SiteBase = hostSetting(in, "FIZZWICK_SITE_BASE", FZW_SITE_BASE);
  s.DownloadHost = hostSetting(in, "FIZZWICK_DOWNLOAD_HOST", FZW_DOWNLOAD_HOST);
  s.ContentHost = hostSetting(in, "FIZZWICK_CONTENT_HOST", FZW_CONTENT_HOST);
  s.StatusPageUrl = hostSetting(in, "FIZZWICK_STATUS_PAGE_URL", FZW_STATUS_PAGE_URL);
  s.AgentToken = FZW_AGENT_TOKEN;

  const std::string download = "https://" + s.DownloadHost;
  s.DefaultAppcast = download + "/launcher/windows/appcast.xml";
  s.DefaultJSONLauncherInfo = download + "/launcher/windows/fzw_launcher.json";
  s.JSONLauncherDict = {
      {"win32", download + "/launcher/windows/fzw_launcher.json"},
      {"linux", download + "/launcher/linux/fzw_launcher.json"},
      {"darwin", download + "/launcher/mac/fzw_launcher.json"},
  };
  s.DefaultDownloadLocation = "https://" + s.WebHost + "/";
  s.SSLConnection = parseHostPort(s.WebHost);
  s.LoginPostLocation = "/api/login?format=json";

  s.packaged = isPackagedExecutable(in.executablePath);
  s.packagedResourceDir = packagedResourceDirOf(in.executablePath);
  s.ResourcesBaseDir = std::filesystem::u8path(in.getenv("RESOURCES_BASE").value_or(""));
  s.PatcherBaseDir = patcherBaseDir(in, s.packaged);
  s.startDirectory = in.workingDirectory;
  // Resolved in two steps so that a relative PatcherBaseDir is taken from the working directory at
  // start, with .users inside it.
  s.UsernameStore = platform::resolveAgainst(
      platform::resolveAgainst(in.workingDirectory, s.PatcherBaseDir), ".users");
  s.UserAgent = s.AgentToken + "/" + s.Version + " (" + in.platformTag + ")";
  return s;
}

const Settings& settings() {
  // If the computation throws, the flag stays unset and the next call tries again.
  std::call_once(computedOnce(), [] {
    if (!installed()) installed() = computeSettings(SettingsInputs::fromProcess());
  });
  return *installed();
}

void installSettings(Settings s) {
  // Uses up the flag with an empty call, so that a later settings() does not compute anything.
  // References already given out by settings() then show the new values, since the same object is
  // assigned.
  std::call_once(computedOnce(), [] {});
  installed() = std::move(s);
}

// On win32, "AMD64" gives win64 and "x86" gives win32; the marker forces win32 on both. Other
// system ids pass through unchanged.
std::string platformTagFor(const std::string& systemId, const std::string& machineArchitecture,
                           bool use32BitMarkerExists) {
  if (systemId != "win32") return systemId;
  const bool is64 = machineArchitecture.size() >= 2 &&
                    machineArchitecture.compare(machineArchitecture.size() - 2, 2, "64") == 0;
  return is64 && !use32BitMarkerExists ? "win64" : "win32";
}

std::string getPlatform() {
  const std::string system = platform::systemIdentifier();
  if (system != "win32") return system;
  // The settings may not exist yet while they are being computed (UserAgent needs the tag).
  std::filesystem::path folder;
  // Going through gameFolder() while the settings are being computed would enter the same
  // call_once again, so the folder is then worked out here by the rule of patcherBaseDir().
  if (installed()) {
    folder = gameFolder();
  } else {
    const auto env = platform::environmentVariable("PATCHER_BASE");
    auto exe = platform::executablePath();
    folder = env ? std::filesystem::u8path(*env)
                 : (isPackagedExecutable(exe) ? exe.parent_path() : std::filesystem::path("./"));
  }
  std::error_code ec;
  const bool marker = platform::fileExists(
      platform::resolveAgainst(std::filesystem::current_path(ec), folder) / ".use_32bit", ec);
  return platformTagFor(system, platform::machineArchitecture(), marker);
}

std::filesystem::path gameFolder() {
  const Settings& s = settings();
  return platform::resolveAgainst(s.startDirectory, s.PatcherBaseDir);
}

// An install ignores RESOURCES_BASE. In a development run without it, the name stays relative to
// the current working directory.
std::filesystem::path resource_path(const std::string& filename) {
  const Settings& s = settings();
  if (s.packaged) return s.packagedResourceDir / filename;
  if (s.ResourcesBaseDir.empty()) return std::filesystem::path(filename);
  return s.ResourcesBaseDir / filename;
}

}  // namespace fzw
