/*
 * Hands exceptions to reportCrash and looks in each place the report should reach: standard error,
 * the log sink, crash.txt in the game folder and the queue to the window. The base folder is set
 * in the environment before the settings are computed from it, so the crash file lands in a
 * temporary folder.
 */
#include <gtest/gtest.h>

#include <stdexcept>

#include "app/run_launcher.h"
#include "core/log.h"
#include "core/settings.h"
#include "core/texts.h"
#include "support/temp_dir.h"

namespace fzw {
namespace {

TEST(CrashReport, GoesToStandardErrorTheLogCrashFileAndTheWindow) {
  test::TempDir game;
  test::ScopedEnv base("PATCHER_BASE", game.path().c_str());
  installSettings(computeSettings(SettingsInputs::fromProcess()));
  std::vector<LogRecord> records;
  // The sink writes into a local vector, so the previous one is put back before this test returns.
  auto previous = setLogSink([&](const LogRecord& r) { records.push_back(r); }, LogLevel::Warning);
  LauncherToGuiQueue toGui;

  testing::internal::CaptureStderr();
  try {
    throw std::runtime_error("engine folder vanished");
  } catch (...) {
    // A real throw is used because current_exception holds something only inside a handler.
    reportCrash(std::current_exception(), toGui);
  }
  const std::string standardError = testing::internal::GetCapturedStderr();
  setLogSink(previous, LogLevel::Warning);

  EXPECT_NE(standardError.find("std::runtime_error: engine folder vanished"), std::string::npos)
      << standardError;
  ASSERT_EQ(records.size(), 1u);
  EXPECT_EQ(records[0].name, "root");
  EXPECT_EQ(records[0].level, LogLevel::Error);
  EXPECT_EQ(records[0].message, "A crash has been encountered");
  EXPECT_NE(records[0].trace.find("engine folder vanished"), std::string::npos);
  EXPECT_NE(game.read("crash.txt").find("std::runtime_error: engine folder vanished"),
            std::string::npos);
  auto posted = toGui.tryGet();
  ASSERT_TRUE(posted.has_value());
  EXPECT_EQ(*posted, LauncherMessage::with(LAUNCHER_ERROR,
                                           {std::string(texts::ERR_UnknownTraceback), true}));
  // tryGet took the one message out, so an empty queue proves that nothing else was posted.
  EXPECT_TRUE(toGui.empty());
}

TEST(CrashReport, AnUnwritableGameFolderStillReportsToTheWindow) {
  test::TempDir game;
  // The parent folder is missing too, so crash.txt cannot be opened, and the report must not
  // create the folders either.
  test::ScopedEnv base("PATCHER_BASE", (game.path() / "missing" / "deeper").c_str());
  installSettings(computeSettings(SettingsInputs::fromProcess()));
  LauncherToGuiQueue toGui;
  testing::internal::CaptureStderr();
  reportCrash(std::make_exception_ptr(std::logic_error("x")), toGui);
  // Ends the capture; the text itself is not needed.
  testing::internal::GetCapturedStderr();
  EXPECT_FALSE(std::filesystem::exists(game.path() / "missing"));
  EXPECT_EQ(toGui.size(), 1u);
}

}  // namespace
}  // namespace fzw
