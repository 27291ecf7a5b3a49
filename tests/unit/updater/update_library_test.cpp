#include "updater/update_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>

#include "core/message_types.h"
#include "support/temp_dir.h"
#include "updater/dynamic_library.h"
#include "updater/self_update.h"

namespace fzw {
namespace {

using ::testing::HasSubstr;

TEST(UpdateLibraryLocation, BareNamePackagedElsePatcherBaseDirMadeAbsolute) {
  struct Case {
    const char* label;
    bool packaged;
    std::string patcherBase;
    std::string expected;
  };
  const Case cases[] = {
      {"packaged", true, "/opt/fizzwick", "WinSparkle.dll"},
      {"packaged, base set elsewhere", true, "/games", "WinSparkle.dll"},
      {"development, default base", false, "./", "/home/player/WinSparkle.dll"},
      {"development, empty base", false, "", "/home/player/WinSparkle.dll"},
      {"development, relative base", false, "game", "/home/player/game/WinSparkle.dll"},
      {"development, absolute base", false, "/games/fzw", "/games/fzw/WinSparkle.dll"},
  };
  for (const auto& c : cases) {
    Settings s;
    s.packaged = c.packaged;
    s.PatcherBaseDir = c.patcherBase;
    EXPECT_EQ(updateLibraryLocation(s, "/home/player").generic_string(), c.expected) << c.label;
  }
}

TEST(LoadUpdateLibrary, ReportsAMissingFileOrFunctionInsteadOfFailing) {
  test::TempDir empty;
  const auto missing = empty / "WinSparkle.dll";
  UpdateLibrary absent = loadUpdateLibrary(missing);
  EXPECT_FALSE(absent.functions);
  EXPECT_THAT(absent.problem, HasSubstr(missing.string()));

  UpdateLibrary incomplete = loadUpdateLibrary(FZW_FAKE_INCOMPLETE_LIBRARY);
  EXPECT_FALSE(incomplete.functions);
  EXPECT_THAT(incomplete.problem, HasSubstr("win_sparkle_check_update_without_ui"));
}

// The path of main on Windows: the library is loaded from the game folder of a development run
// at start, then the updater is made after the window and asked for a silent check.
TEST(SelfUpdate, LoadsTheLibraryFromTheGameFolderAndWiresItsCallbacks) {
  test::TempDir game;
  std::filesystem::copy_file(FZW_FAKE_LIBRARY, game / "WinSparkle.dll");
  const std::map<std::string, std::string> env{{"PATCHER_BASE", game.path().string()},
                                               {"RESOURCES_BASE", FZW_SOURCE_DIR}};
  SettingsInputs in;
  in.getenv = [env](const std::string& name) -> std::optional<std::string> {
    auto it = env.find(name);
    if (it == env.end()) return std::nullopt;
    return it->second;
  };
  in.executablePath = "/nonexistent/build/bin/fizzwick-launcher";
  in.workingDirectory = "/nonexistent";
  in.platformTag = "win64";
  installSettings(computeSettings(in));

  LauncherToGuiQueue launcherToGui;
  loadUpdateLibraryAtStart();
  startSelfUpdate(launcherToGui);

  const DynamicLibrary fake = DynamicLibrary::open(game / "WinSparkle.dll");
  auto log = reinterpret_cast<const char* (*)()>(fake.symbol("fake_win_sparkle_log"));
  auto askCanShutdown =
      reinterpret_cast<int (*)()>(fake.symbol("fake_win_sparkle_ask_can_shutdown"));
  auto requestShutdown =
      reinterpret_cast<void (*)()>(fake.symbol("fake_win_sparkle_request_shutdown"));
  ASSERT_TRUE(log && askCanShutdown && requestShutdown);

  const std::string keySize = std::to_string(
      test::readFile(std::filesystem::path(FZW_SOURCE_DIR) / "resources" / "dsa_pub.pem").size());
  EXPECT_EQ(std::string(log()), "set_appcast_url https://" + settings().DownloadHost +
                                    "/launcher/windows/appcast.xml;"
                                    "set_app_details Fizzwick|Gloamburg Launcher|1.5.7;"
                                    "set_dsa_pub_pem " +
                                    keySize +
                                    ";set_can_shutdown_callback;"
                                    "set_shutdown_request_callback;init;check_update_without_ui;");
  EXPECT_EQ(askCanShutdown(), 1);
  EXPECT_TRUE(launcherToGui.empty());
  requestShutdown();
  auto posted = launcherToGui.drain();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted.front(), LauncherMessage::with(LAUNCHER_EXIT));
}

}  // namespace
}  // namespace fzw
