// The engine start on Windows, for real: CreateProcessW with CREATE_NO_WINDOW starts a small
// console program in the place of the engine, by the launcher's relative command.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <system_error>
#include <thread>

#include "core/log.h"
#include "platform/file_system.h"
#include "platform/long_path.h"
#include "platform/process.h"
#include "platform/working_directory.h"
#include "support/temp_dir.h"
#include "windows/windows_test_support.h"

namespace fzw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Polls as the launcher does, every 1.5 s, with a generous bound for a loaded machine.
std::int64_t waitForExit(platform::Process& process) {
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  for (;;) {
    if (auto code = process.poll()) return *code;
    if (std::chrono::steady_clock::now() > deadline) {
      ADD_FAILURE() << "the engine did not end within 60 s";
      return -1;
    }
    std::this_thread::sleep_for(1500ms);
  }
}

// A game folder, with a name that needs UTF-16, holding the stand-in as the 64-bit engine.
class EngineStart : public ::testing::Test {
 protected:
  EngineStart() : game_(root_.path() / fs::u8path(u8"Spiele \u00dcbung \u6e38\u620f")) {
    fs::create_directories(game_);
    fs::copy_file(besideThisProgram("fzw_test_engine.exe"), game_ / "FZWEngine64.exe");
  }

  platform::ProcessOptions engineOptions(const std::string& exitAs) const {
    platform::ProcessOptions options;
    options.program = "./FZWEngine64";
    options.inputFromNullDevice = false;
    options.noConsoleWindow = true;
    options.environment = {{"FZW_TEST_REPORT", (game_ / "report.txt").u8string()},
                           {"FZW_TEST_EXIT", exitAs}};
    return options;
  }

  std::vector<std::map<std::string, std::string>> reports() const {
    return readReports(game_ / "report.txt");
  }

  TempDir root_;
  fs::path game_;
};

TEST_F(EngineStart, HandsTheEngineItsVariablesAloneAndTheGameFolder) {
  ScopedEnv inherited("FZW_TEST_INHERITED", "from the launcher");
  ScopedEnv stale("FZW_PERSISTCOOKIE", "stale");
  ScopedWorkingDirectory inGame(game_);

  platform::ProcessOptions options = engineOptions("0");
  options.environment["FZW_PLAYCOOKIE"] = u8"cookie \u00e9\u6f22=+/";
  options.environment["FZW_GAMESERVER"] = "gs.example:7198";
  options.environment["fzw_persistcookie"] = std::nullopt;  // names ignore case on Windows
  platform::Process engine = platform::Process::start(options);
  EXPECT_GT(engine.id(), 0);
  EXPECT_EQ(waitForExit(engine), 0);

  const auto all = reports();
  ASSERT_EQ(all.size(), 1u);
  const auto& run = all[0];
  EXPECT_TRUE(fs::equivalent(fs::u8path(run.at("cwd")), game_)) << run.at("cwd");
  EXPECT_EQ(run.at("FZW_PLAYCOOKIE"), u8"cookie \u00e9\u6f22=+/");
  EXPECT_EQ(run.at("FZW_GAMESERVER"), "gs.example:7198");
  EXPECT_EQ(run.at("FZW_PERSISTCOOKIE"), "(unset)");
  EXPECT_EQ(run.at("FZW_TEST_INHERITED"), "from the launcher");

  // The launcher's own environment is as it was.
  EXPECT_EQ(std::getenv("FZW_PLAYCOOKIE"), nullptr);
  EXPECT_EQ(std::getenv("FZW_GAMESERVER"), nullptr);
  EXPECT_STREQ(std::getenv("FZW_PERSISTCOOKIE"), "stale");
}

TEST_F(EngineStart, ReadsEveryExitCodeUnsigned) {
  ScopedWorkingDirectory inGame(game_);
  struct Case {
    const char* exitAs;
    std::int64_t expected;
  } cases[] = {
      {"0", 0},
      {"19", 19},
      {"1", 1},
      {"300", 300},
      {"4000000000", 4000000000LL},
      {"crash", 0xC0000005LL},  // an access violation, read as 3221225477, not negative
  };
  for (const auto& c : cases) {
    platform::Process engine = platform::Process::start(engineOptions(c.exitAs));
    EXPECT_EQ(waitForExit(engine), c.expected) << c.exitAs;
    EXPECT_EQ(engine.poll(), c.expected) << "the answer is kept";
  }
}

TEST_F(EngineStart, PollAnswersAtOnceWhileTheEngineRuns) {
  ScopedWorkingDirectory inGame(game_);
  const fs::path hold = game_ / "hold";
  writeFile(hold, "running");
  platform::ProcessOptions options = engineOptions("19");
  options.environment["FZW_TEST_HOLD"] = hold.u8string();
  platform::Process engine = platform::Process::start(options);

  // Wait for the engine's report, so that it surely runs, then ask: no answer yet.
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (reports().empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(reports().size(), 1u);
  EXPECT_EQ(engine.poll(), std::nullopt);
  EXPECT_EQ(engine.poll(), std::nullopt);

  fs::remove(hold);
  EXPECT_EQ(waitForExit(engine), 19);
}

TEST_F(EngineStart, AnEngineThatCannotBeStartedIsAFailureThatNamesIt) {
  ScopedWorkingDirectory inGame(root_.path());  // no engine here
  try {
    platform::Process::start(engineOptions("0"));
    FAIL() << "a missing engine was started";
  } catch (const std::system_error& failure) {
    EXPECT_EQ(failure.code().value(), ERROR_FILE_NOT_FOUND);
    // What the launcher thread's crash handler writes to standard error and the log.
    const std::string trace = describeFailure(std::current_exception());
    EXPECT_NE(trace.find("cannot start ./FZWEngine64"), std::string::npos) << trace;
  }
}

// A game folder deeper than Windows keeps a working directory is entered by its short name,
// so that the engine is found from there; a missing one is refused with the reason, the working
// directory left alone.
TEST_F(EngineStart, AGameFolderTooDeepForAWorkingDirectoryIsEnteredByItsShortName) {
  ScopedWorkingDirectory stay(root_.path());
  fs::path deep = game_;
  for (char letter = 'a'; letter < 'h'; ++letter)
    deep /= "Gloamburg Ordner " + std::string(30, letter);
  ASSERT_GT(deep.native().size(), platform::kWorkingDirectoryLimit + 40);
  ASSERT_TRUE(platform::createDirectories(deep));
  ASSERT_TRUE(CopyFileW(platform::fileCallPath(game_ / "FZWEngine64.exe").c_str(),
                        platform::fileCallPath(deep / "FZWEngine64.exe").c_str(), TRUE));

  const std::optional<std::string> missing = platform::enterWorkingDirectory(deep / "missing");
  ASSERT_TRUE(missing.has_value());
  EXPECT_NE(missing->find("characters"), std::string::npos) << *missing;
  EXPECT_TRUE(fs::equivalent(fs::current_path(), root_.path()));

  const std::optional<std::string> failure = platform::enterWorkingDirectory(deep);
  ASSERT_FALSE(failure.has_value()) << *failure;
  wchar_t current[MAX_PATH] = {0};
  const DWORD length = GetCurrentDirectoryW(MAX_PATH, current);
  ASSERT_GT(length, 0u);
  EXPECT_LE(length, platform::kWorkingDirectoryLimit + 1);  // a root keeps its separator
  // Wine, unlike Windows, starts no program from that deep a folder, whatever name it is given
  // by: what is shown here is the folder entered, with the engine found relative to it.
  EXPECT_EQ(GetFileAttributesW(L"FZWEngine64.exe") & FILE_ATTRIBUTE_DIRECTORY, 0u);
  EXPECT_NE(GetFileAttributesW(L"FZWEngine64.exe"), INVALID_FILE_ATTRIBUTES);
}

// The launcher asks before the login whether the game folder can be entered: the answer is
// the one entering it gives, for folders near and too deep, a file and a missing name, and
// asking enters nothing.
TEST_F(EngineStart, AGameFolderIsJudgedAsEnteringItWouldWithoutEnteringIt) {
  ScopedWorkingDirectory stay(root_.path());
  fs::path deep = game_;
  for (char letter = 'a'; letter < 'h'; ++letter)
    deep /= "Gloamburg Ordner " + std::string(30, letter);
  ASSERT_TRUE(platform::createDirectories(deep));
  struct Case {
    const char* what;
    fs::path folder;
    bool enterable;
  };
  const Case cases[] = {
      {"the game folder", game_, true},
      {"a file in its place", game_ / "FZWEngine64.exe", false},
      {"a missing folder", game_ / "missing", false},
      {"a folder too deep, by its short name", deep, true},
      {"a missing folder too deep", deep / "missing", false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const std::optional<std::string> problem = platform::workingDirectoryProblem(c.folder);
    EXPECT_TRUE(fs::equivalent(fs::current_path(), root_.path()));
    const std::optional<std::string> failure = platform::enterWorkingDirectory(c.folder);
    EXPECT_EQ(problem.has_value(), !c.enterable) << problem.value_or("");
    EXPECT_EQ(failure.has_value(), !c.enterable) << failure.value_or("");
    if (problem && failure) {
      EXPECT_EQ(*problem, *failure);
    }
    ASSERT_TRUE(SetCurrentDirectoryW(root_.path().c_str()));
  }
}

}  // namespace
}  // namespace fzw::test
