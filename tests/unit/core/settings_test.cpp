#include "core/settings.h"

#include <gtest/gtest.h>

#include <map>
#include <vector>

#include "platform/path_resolution.h"
#include "support/temp_dir.h"

namespace fzw {
namespace {

using Env = std::map<std::string, std::string>;

// An absolute path needs a drive on Windows.
#if defined(_WIN32)
const std::string kRoot = "C:";
#else
const std::string kRoot;
#endif

// The path with "/" between its parts. (generic_string() of GNU's library on Windows would also
// merge the two separators in front of a network path.)
std::string slashes(const std::filesystem::path& path) {
  std::string text = path.u8string();
  for (char& c : text) c = c == '\\' ? '/' : c;
  return text;
}

SettingsInputs inputsWith(const Env& env,
                          const std::filesystem::path& exe = kRoot + "/opt/x/bin/launcher",
                          const std::filesystem::path& cwd = kRoot + "/home/player") {
  SettingsInputs in;
  in.getenv = [env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  in.executablePath = exe;
  in.workingDirectory = cwd;
  in.platformTag = "linux";
  return in;
}

struct BaseDirCase {
  const char* label;
  std::optional<std::string> patcherBase;
  bool packaged;
  std::string expectedBase;
  std::string expectedStore;
};

TEST(SettingsPatcherBaseDir, FollowsTheThreeRules) {
  test::TempDir installed;
  std::filesystem::create_directory(installed / "resources");
  const auto packagedExe = installed / "fizzwick-launcher";
  const std::string dir = slashes(installed.path());
  const std::string games = kRoot + "/games/fzw";
  const std::string home = kRoot + "/home/player";

  const std::vector<BaseDirCase> cases = {
    {"set", games, false, games, games + "/.users"},
    {"set and packaged", games, true, games, games + "/.users"},
    {"set relative", "game", false, "game", home + "/game/.users"},
    {"set empty", "", false, "", home + "/.users"},
    {"set empty, packaged", "", true, "", home + "/.users"},
    {"unset, development run", std::nullopt, false, "./", home + "/.users"},
    {"unset, packaged", std::nullopt, true, dir, dir + "/.users"},
#if defined(_WIN32)
    {"other drive", "D:/Spiele/fzw", false, "D:/Spiele/fzw", "D:/Spiele/fzw/.users"},
    {"network share", "//server/share/fzw", false, "//server/share/fzw",
     "//server/share/fzw/.users"},
    {"network share, backslashes", "\\\\server\\share\\fzw", false, "//server/share/fzw",
     "//server/share/fzw/.users"},
#endif
  };
  for (const auto& c : cases) {
    Env env;
    if (c.patcherBase) env["PATCHER_BASE"] = *c.patcherBase;
    auto s = computeSettings(
        inputsWith(env, c.packaged ? packagedExe : std::filesystem::path("/build/bin/launcher")));
    EXPECT_EQ(slashes(s.PatcherBaseDir), c.expectedBase) << c.label;
    EXPECT_EQ(slashes(s.UsernameStore), c.expectedStore) << c.label;
    EXPECT_TRUE(platform::isAbsolutePath(s.UsernameStore)) << c.label;
    EXPECT_EQ(s.packaged, c.packaged) << c.label;
  }
}

TEST(SettingsPatcherBaseDir, GameFolderStaysPutWhenTheWorkingDirectoryChanges) {
  test::TempDir start;
  std::filesystem::create_directory(start / "game");
  const auto before = std::filesystem::current_path();
  std::filesystem::current_path(start.path());
  installSettings(computeSettings(
      inputsWith({{"PATCHER_BASE", "game"}}, "/b/launcher", std::filesystem::current_path())));
  std::filesystem::current_path(start / "game");  // as the game launch does
  const auto folder = gameFolder();
  std::filesystem::current_path(before);
  EXPECT_TRUE(folder.is_absolute());
  EXPECT_TRUE(std::filesystem::equivalent(folder, start / "game")) << folder;
  EXPECT_EQ(settings().PatcherBaseDir.string(), "game");
}

TEST(SettingsHosts, BuildEveryAddressOnTheHostSettings) {
  auto s = computeSettings(inputsWith({{"FIZZWICK_WEB_HOST", "127.0.0.1:8443"},
                                       {"FIZZWICK_SITE_BASE", "https://127.0.0.1:8443"},
                                       {"FIZZWICK_DOWNLOAD_HOST", "dl.test:9000"},
                                       {"FIZZWICK_CONTENT_HOST", "cdn.test"},
                                       {"FIZZWICK_STATUS_PAGE_URL", "https://status.test"}}));
  EXPECT_EQ(s.Version, "1.5.7");
  EXPECT_EQ(s.SSLConnection.host, "127.0.0.1");
  EXPECT_EQ(s.SSLConnection.port, 8443);
  EXPECT_EQ(s.LoginPostLocation, "/api/login?format=json");
  EXPECT_EQ(s.DefaultDownloadLocation, "https://127.0.0.1:8443/");
  EXPECT_EQ(s.SiteBase, "https://127.0.0.1:8443");
  EXPECT_EQ(s.DefaultAppcast, "https://dl.test:9000/launcher/windows/appcast.xml");
  EXPECT_EQ(s.DefaultJSONLauncherInfo, "https://dl.test:9000/launcher/windows/fzw_launcher.json");
  EXPECT_EQ(s.JSONLauncherDict.at("win32"),
            "https://dl.test:9000/launcher/windows/fzw_launcher.json");
  EXPECT_EQ(s.JSONLauncherDict.at("linux"),
            "https://dl.test:9000/launcher/linux/fzw_launcher.json");
  EXPECT_EQ(s.JSONLauncherDict.at("darwin"), "https://dl.test:9000/launcher/mac/fzw_launcher.json");
  EXPECT_EQ(s.JSONLauncherDict.size(), 3u);
  EXPECT_EQ(s.ContentHost, "cdn.test");
  EXPECT_EQ(s.StatusPageUrl, "https://status.test");
}

TEST(SettingsHosts, BuiltInValuesWhenNotOverridden) {
  auto s = computeSettings(inputsWith({{"FIZZWICK_WEB_HOST", ""}}));
  EXPECT_FALSE(s.WebHost.empty());
  EXPECT_EQ(s.SSLConnection.port, 443);
  EXPECT_EQ(s.SSLConnection.host, s.WebHost);
  EXPECT_EQ(s.UserAgent, s.AgentToken + "/1.5.7 (linux)");
}

TEST(SettingsHosts, ParseHostPort) {
  struct Case {
    const char* text;
    const char* host;
    int port;
  } cases[] = {{"example.com", "example.com", 443},
               {"example.com:8443", "example.com", 8443},
               {"127.0.0.1:1", "127.0.0.1", 1},
               {"[::1]:9443", "::1", 9443},
               {"[::1]", "::1", 443},
               {"host:notaport", "host", 443}};
  for (const auto& c : cases) {
    auto hp = parseHostPort(c.text);
    EXPECT_EQ(hp.host, c.host) << c.text;
    EXPECT_EQ(hp.port, c.port) << c.text;
  }
}

TEST(SettingsPlatform, TagRuleOnEverySystem) {
  struct Case {
    const char* system;
    const char* arch;
    bool marker;
    const char* tag;
  } cases[] = {{"win32", "AMD64", false, "win64"}, {"win32", "AMD64", true, "win32"},
               {"win32", "ARM64", false, "win64"}, {"win32", "IA64", true, "win32"},
               {"win32", "x86", false, "win32"},   {"win32", "x86", true, "win32"},
               {"win32", "", false, "win32"},      {"linux", "", false, "linux"},
               {"linux", "", true, "linux"},       {"darwin", "", false, "darwin"}};
  for (const auto& c : cases) {
    EXPECT_EQ(platformTagFor(c.system, c.arch, c.marker), c.tag)
        << c.system << " " << c.arch << " " << c.marker;
  }
}

TEST(SettingsPlatform, ThisSystemReportsItsOwnIdentifier) {
#if defined(__linux__)
  EXPECT_EQ(getPlatform(), "linux");
#endif
}

TEST(SettingsResources, DevelopmentRunUsesResourcesBase) {
  auto s = computeSettings(inputsWith({{"RESOURCES_BASE", "/srv/res"}}, "/build/bin/launcher"));
  installSettings(s);
  EXPECT_EQ(resource_path("resources/Background.png").generic_string(),
            "/srv/res/resources/Background.png");

  installSettings(computeSettings(inputsWith({}, "/build/bin/launcher")));
  EXPECT_EQ(resource_path("resources/Background.png").string(), "resources/Background.png");

  installSettings(computeSettings(inputsWith({{"RESOURCES_BASE", ""}}, "/build/bin/launcher")));
  EXPECT_EQ(resource_path("resources/icons/icon_48x48.png").string(),
            "resources/icons/icon_48x48.png");
}

TEST(SettingsResources, PackagedFormLooksBesideTheExecutable) {
  test::TempDir installed;
  std::filesystem::create_directory(installed / "resources");
  installSettings(
      computeSettings(inputsWith({{"RESOURCES_BASE", "/ignored"}}, installed / "launcher")));
  EXPECT_EQ(resource_path("resources/Background.png"), installed / "resources/Background.png");
}

TEST(SettingsResources, AResourcesFileIsNotAPackage) {
  test::TempDir dir;
  dir.write("resources", "not a folder");
  EXPECT_FALSE(isPackagedExecutable(dir / "launcher"));
  EXPECT_FALSE(isPackagedExecutable(""));
}

}  // namespace
}  // namespace fzw
