/*
 * Checks where the update library is looked for, how a failed load is reported and how the loaded
 * library is wired to the launcher, with real shared libraries built for the tests. The SelfUpdate
 * tests install development settings first, because the updater takes the key file and the feed
 * host from them. They then create the updater and, where that succeeds, play the library's part
 * through extra functions looked up in the fake. The results show in the queue to the window, in
 * the fake's call log or in captured log records.
 */
#include "updater/update_library.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <vector>

#include "core/log.h"
#include "core/message_types.h"
#include "support/temp_dir.h"
#include "updater/dynamic_library.h"
#include "updater/self_update.h"

namespace fzw {
namespace {

using ::testing::HasSubstr;

TEST(UpdateLibraryLocation, BesideTheExecutablePackagedElsePatcherBaseDirMadeAbsolute) {
  struct Case {
    const char* label;
    bool packaged;
    std::string patcherBase;
    std::string expected;
  };
  // A packaged run uses packagedResourceDir and ignores PatcherBaseDir, so "/games" changes
  // nothing there. A development run joins the base to the working directory: "game" gives
  // /home/player/game, "./" leaves no trace in the path, and an absolute base replaces the
  // directory altogether.
  const Case cases[] = {
      {"packaged", true, "/opt/fizzwick", "/opt/fizzwick/WinSparkle.dll"},
      {"packaged, base set elsewhere", true, "/games", "/opt/fizzwick/WinSparkle.dll"},
      {"development, default base", false, "./", "/home/player/WinSparkle.dll"},
      {"development, empty base", false, "", "/home/player/WinSparkle.dll"},
      {"development, relative base", false, "game", "/home/player/game/WinSparkle.dll"},
      {"development, absolute base", false, "/games/fzw", "/games/fzw/WinSparkle.dll"},
  };
  for (const auto& c : cases) {
    Settings s;
    s.packaged = c.packaged;
    s.PatcherBaseDir = c.patcherBase;
    s.packagedResourceDir = c.packaged ? "/opt/fizzwick" : "";
    // generic_string writes forward slashes on Windows too, so one expected text serves every
    // platform.
    EXPECT_EQ(updateLibraryLocation(s, "/home/player").generic_string(), c.expected) << c.label;
  }
}

TEST(LoadUpdateLibrary, ReportsAMissingFileOrFunctionInsteadOfFailing) {
  test::TempDir empty;
  const auto missing = empty / "WinSparkle.dll";
  UpdateLibrary absent = loadUpdateLibrary(missing);
  EXPECT_FALSE(absent.functions);
  EXPECT_THAT(absent.problem, HasSubstr(missing.string()));

  // One absent function is enough to get no table at all, rather than a table with a null entry,
  // and the problem names that function.
  UpdateLibrary incomplete = loadUpdateLibrary(FZW_FAKE_INCOMPLETE_LIBRARY);
  EXPECT_FALSE(incomplete.functions);
  EXPECT_THAT(incomplete.problem, HasSubstr("win_sparkle_check_update_without_ui"));
}

// Settings of a development run with the game folder and the resources at the given places.
void installDevelopmentSettings(const std::filesystem::path& game,
                                const std::filesystem::path& resources) {
  const std::map<std::string, std::string> env{{"PATCHER_BASE", game.u8string()},
                                               {"RESOURCES_BASE", resources.u8string()}};
  // The look-up answers from the map instead of the process environment, so variables set on the
  // test machine cannot leak in. It holds its own copy of the map.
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
}

// The path of main on Windows: the library is loaded from the game folder of a development run
// at start, then the updater is made after the window and asked for a silent check.
TEST(SelfUpdate, LoadsTheLibraryFromTheGameFolderAndWiresItsCallbacks) {
  test::TempDir game;
  // The fake has to carry this name in this folder, since that is where a development run looks
  // for the library.
  std::filesystem::copy_file(FZW_FAKE_LIBRARY, game / "WinSparkle.dll");
  installDevelopmentSettings(game.path(), FZW_SOURCE_DIR);

  LauncherToGuiQueue launcherToGui;
  loadUpdateLibraryAtStart();
  startSelfUpdate(launcherToGui);

  // Opening the same path again gives the module that is already loaded, so its log holds the
  // calls made during the start above.
  const DynamicLibrary fake = DynamicLibrary::open(game / "WinSparkle.dll");
  auto log = reinterpret_cast<const char* (*)()>(fake.symbol("fake_win_sparkle_log"));
  auto askCanShutdown =
      reinterpret_cast<int (*)()>(fake.symbol("fake_win_sparkle_ask_can_shutdown"));
  auto requestShutdown =
      reinterpret_cast<void (*)()>(fake.symbol("fake_win_sparkle_request_shutdown"));
  ASSERT_TRUE(log && askCanShutdown && requestShutdown);

  // The fake notes the length of the key text rather than the text itself.
  const std::string keySize = std::to_string(
      test::readFile(std::filesystem::path(FZW_SOURCE_DIR) / "resources" / "dsa_pub.pem").size());
  // The whole log is compared, so an extra, missing or reordered call fails as well. The last
  // entry shows that startSelfUpdate asks for the check itself.
  EXPECT_EQ(std::string(log()), "set_appcast_url https://" + settings().DownloadHost +
                                    "/launcher/windows/appcast.xml;"
                                    "set_app_details Fizzwick|Gloamburg Launcher|1.5.7;"
                                    "set_dsa_pub_pem " +
                                    keySize +
                                    ";set_can_shutdown_callback;"
                                    "set_shutdown_request_callback;init;check_update_without_ui;");
  // The fake would answer -1 if no callback had been registered. Asking alone must post nothing;
  // only the request below does.
  EXPECT_EQ(askCanShutdown(), 1);
  EXPECT_TRUE(launcherToGui.empty());
  requestShutdown();
  auto posted = launcherToGui.drain();
  ASSERT_EQ(posted.size(), 1u);
  EXPECT_EQ(posted.front(), LauncherMessage::with(LAUNCHER_EXIT));
}

// The library calls back from a thread of its own: canShutdown answers 1 there, and each
// shutdown request posts exactly one exit message.
TEST(SelfUpdate, CallbacksArriveFromTheLibrarysOwnThread) {
  installDevelopmentSettings("/nonexistent", FZW_SOURCE_DIR);
  const UpdateLibrary library = loadUpdateLibrary(FZW_FAKE_LIBRARY);
  ASSERT_TRUE(library.functions) << library.problem;
  LauncherToGuiQueue launcherToGui;
  const std::unique_ptr<Updater> updater = createUpdater(launcherToGui, library);
  ASSERT_NE(updater, nullptr);

  // Reaches the same loaded module as the library above, and with it the callbacks that
  // createUpdater registered there.
  const DynamicLibrary fake = DynamicLibrary::open(FZW_FAKE_LIBRARY);
  auto fromOwnThread =
      reinterpret_cast<int (*)()>(fake.symbol("fake_win_sparkle_callbacks_from_own_thread"));
  ASSERT_TRUE(fromOwnThread);
  // The fake joins its thread before it returns, so the message is already queued when drain runs.
  // Draining each round makes a doubled message show up at once.
  for (int round = 0; round < 3; ++round) {
    EXPECT_EQ(fromOwnThread(), 1);
    const auto posted = launcherToGui.drain();
    ASSERT_EQ(posted.size(), 1u);
    EXPECT_EQ(posted.front(), LauncherMessage::with(LAUNCHER_EXIT));
  }
}

// Without a usable library or key the launcher runs on without self-update, and says why.
TEST(SelfUpdate, AnUnusableLibraryOrKeyIsAWarningAndNoUpdater) {
  test::TempDir empty;
  struct Case {
    const char* label;
    std::filesystem::path library;
    std::filesystem::path resources;
    const char* reason;
  };
  // The three cases fail at successive stages: loading the file, looking up the functions and
  // reading the key.
  const Case cases[] = {
      {"no library", empty / "WinSparkle.dll", FZW_SOURCE_DIR, "WinSparkle.dll"},
      {"library lacks an entry point", FZW_FAKE_INCOMPLETE_LIBRARY, FZW_SOURCE_DIR,
       "win_sparkle_check_update_without_ui"},
      {"no key file", FZW_FAKE_LIBRARY, empty.path(), "cannot read the update public key"},
  };
  for (const auto& c : cases) {
    installDevelopmentSettings("/nonexistent", c.resources);
    std::vector<LogRecord> records;
    LogSink previous =
        setLogSink([&](const LogRecord& r) { records.push_back(r); }, LogLevel::Info);
    LauncherToGuiQueue launcherToGui;
    const auto updater = createUpdater(launcherToGui, loadUpdateLibrary(c.library));
    // The sink is put back before the assertions, because a failing ASSERT leaves the test at once
    // and would otherwise leave a sink that refers to the destroyed records.
    setLogSink(previous, LogLevel::Warning);

    EXPECT_EQ(updater, nullptr) << c.label;
    ASSERT_EQ(records.size(), 1u) << c.label;
    EXPECT_EQ(records[0].level, LogLevel::Warning) << c.label;
    EXPECT_EQ(records[0].name, "root") << c.label;
    EXPECT_THAT(records[0].message, HasSubstr("Running without self-update: ")) << c.label;
    EXPECT_THAT(records[0].message, HasSubstr(c.reason)) << c.label;
    EXPECT_TRUE(launcherToGui.empty()) << c.label;
  }
}

}  // namespace
}  // namespace fzw
