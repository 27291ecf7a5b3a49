// Replacing game files on Windows, for real: files held open by other handles and by a running
// program, the move-aside and where it goes, the hidden staging folder and temporary names.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "platform/closing_signal.h"
#include "platform/file_attributes.h"
#include "platform/file_replace.h"
#include "platform/input_file.h"
#include "platform/process.h"
#include "platform/staged_leftovers.h"
#include "platform/unique_file.h"
#include "support/temp_dir.h"
#include "windows/windows_test_support.h"

namespace fzw::test {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// A handle to `path` held by "another program" for the lifetime of the object.
class HeldOpen {
 public:
  HeldOpen(const fs::path& path, DWORD share) {
    handle_ = CreateFileW(path.c_str(), GENERIC_READ, share, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr);
  }
  ~HeldOpen() {
    if (handle_ != INVALID_HANDLE_VALUE) CloseHandle(handle_);
  }
  HeldOpen(const HeldOpen&) = delete;
  HeldOpen& operator=(const HeldOpen&) = delete;
  bool open() const { return handle_ != INVALID_HANDLE_VALUE; }

  // What this handle reads from the start of the file.
  std::string readAll() const {
    SetFilePointer(handle_, 0, nullptr, FILE_BEGIN);
    char buffer[256];
    DWORD got = 0;
    ReadFile(handle_, buffer, sizeof buffer, &got, nullptr);
    return std::string(buffer, got);
  }

 private:
  HANDLE handle_;
};

// Another program (fzw_test_file_holder, a stand-in for a virus scanner) that holds `path`
// open without delete sharing for `hold`, from the moment the constructor returns.
class ScannerHold {
 public:
  ScannerHold(const fs::path& path, std::chrono::milliseconds hold) {
    const std::wstring eventName = L"fzw-test-holding-" + std::to_wstring(GetCurrentProcessId());
    holding_ = CreateEventW(nullptr, TRUE, FALSE, eventName.c_str());
    std::wstring commandLine = L"\"" + besideThisProgram("fzw_test_file_holder.exe").wstring() +
                               L"\" \"" + path.wstring() + L"\" " + eventName + L" " +
                               std::to_wstring(hold.count());
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    PROCESS_INFORMATION started{};
    if (CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                       nullptr, nullptr, &startup, &started)) {
      CloseHandle(started.hThread);
      process_ = started.hProcess;
      // Whichever comes first: the holder holds the file, or it ended without.
      HANDLE either[] = {holding_, process_};
      holds_ = WaitForMultipleObjects(2, either, FALSE, 120'000) == WAIT_OBJECT_0;
    }
  }
  ~ScannerHold() {
    if (process_ != nullptr) {
      TerminateProcess(process_, 9);
      WaitForSingleObject(process_, 60'000);
      CloseHandle(process_);
    }
    if (holding_ != nullptr) CloseHandle(holding_);
  }
  ScannerHold(const ScannerHold&) = delete;
  ScannerHold& operator=(const ScannerHold&) = delete;

  bool holds() const { return holds_; }
  bool ended() const { return WaitForSingleObject(process_, 0) == WAIT_OBJECT_0; }
  DWORD exitCode() const {
    DWORD code = STILL_ACTIVE;
    GetExitCodeProcess(process_, &code);
    return code;
  }

 private:
  HANDLE holding_ = nullptr;
  HANDLE process_ = nullptr;
  bool holds_ = false;
};

std::set<std::string> namesIn(const fs::path& folder) {
  std::set<std::string> names;
  for (const auto& entry : fs::directory_iterator(folder)) {
    names.insert(entry.path().filename().u8string());
  }
  return names;
}

// The game folder and, beside it on the same drive, the staging folder ".temp".
class FileReplace : public ::testing::Test {
 protected:
  FileReplace() {
    fs::create_directories(game_);
    fs::create_directories(staging_);
    writeFile(target_, "old game file");
    writeFile(staged_, "new game file");
  }

  TempDir root_;
  fs::path game_ = root_.path() / "game";
  fs::path staging_ = root_.path() / "game" / ".temp";
  fs::path target_ = game_ / "data.bin";
  fs::path staged_ = staging_ / "fzw-staged";
};

TEST_F(FileReplace, AFileOpenWithDeleteSharingIsReplacedAndTheReaderKeepsTheOldContent) {
  HeldOpen reader(target_, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(reader.open());
  platform::replaceFile(staged_, target_, staging_);
  EXPECT_EQ(readFile(target_), "new game file");
  EXPECT_EQ(reader.readAll(), "old game file");
  EXPECT_EQ(namesIn(game_), (std::set<std::string>{".temp", "data.bin"}));
}

TEST_F(FileReplace, AFileOpenWithoutDeleteSharingFailsClearlyAndStaysInPlace) {
  HeldOpen reader(target_, FILE_SHARE_READ);
  ASSERT_TRUE(reader.open());
  EXPECT_THROW(platform::replaceFile(staged_, target_, staging_, 500ms), fs::filesystem_error);
  EXPECT_EQ(readFile(target_), "old game file");
  EXPECT_EQ(readFile(staged_), "new game file");
  EXPECT_EQ(namesIn(game_), (std::set<std::string>{".temp", "data.bin"}));
}

// A scanner opens the file just written and lets go after a while: the replace waits for it.
TEST_F(FileReplace, ANewFileAScannerHoldsForTwoSecondsIsReplacedOnceItLetsGo) {
  ScannerHold scanner(staged_, 2s);
  ASSERT_TRUE(scanner.holds());
  ASSERT_FALSE(MoveFileExW(staged_.c_str(), (staging_ / "probe").c_str(), 0));
  ASSERT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));

  platform::replaceFile(staged_, target_, staging_);

  EXPECT_EQ(readFile(target_), "new game file");
  EXPECT_TRUE(scanner.ended());
  EXPECT_EQ(scanner.exitCode(), 0u);
  EXPECT_EQ(namesIn(game_), (std::set<std::string>{".temp", "data.bin"}));
  EXPECT_TRUE(namesIn(staging_).empty());
}

// A scanner that holds on past the patience: the file fails and the old game file is there,
// never missing, with nothing moved aside left behind.
TEST_F(FileReplace, ANewFileAScannerHoldsForAMinuteFailsAndTheOldFileStaysInPlace) {
  ScannerHold scanner(staged_, 60s);
  ASSERT_TRUE(scanner.holds());
  const auto start = std::chrono::steady_clock::now();
  try {
    platform::replaceFile(staged_, target_, staging_);
    FAIL() << "a file held for a minute was moved into place";
  } catch (const fs::filesystem_error& failure) {
    EXPECT_TRUE(failure.code().value() == ERROR_SHARING_VIOLATION ||
                failure.code().value() == ERROR_ACCESS_DENIED)
        << failure.what();
  }
  EXPECT_GE(std::chrono::steady_clock::now() - start, 29s);
  EXPECT_FALSE(scanner.ended());  // it held the file all the while
  EXPECT_EQ(readFile(target_), "old game file");
  EXPECT_EQ(namesIn(game_), (std::set<std::string>{".temp", "data.bin"}));
  EXPECT_EQ(namesIn(staging_), (std::set<std::string>{"fzw-staged"}));
}

// A launcher that is closing does not wait out the scanner: the replace ends at its first
// wait, long before the patience, with the old file in place and the new one still staged.
TEST_F(FileReplace, AClosingLauncherStopsWaitingForAScannerAndKeepsBothFiles) {
  ScannerHold scanner(staged_, 60s);
  ASSERT_TRUE(scanner.holds());
  platform::ClosingSignal::raise();
  try {
    platform::replaceFile(staged_, target_, staging_, 5min);
    ADD_FAILURE() << "a held file was moved into place";
  } catch (const fs::filesystem_error& failure) {
    EXPECT_NE(std::string(failure.what()).find("the launcher is closing"), std::string::npos)
        << failure.what();
  }
  platform::ClosingSignal::resetForTesting();
  EXPECT_FALSE(scanner.ended()) << "the replace waited until the scanner let go";
  EXPECT_EQ(readFile(target_), "old game file");
  EXPECT_EQ(readFile(staged_), "new game file");
  EXPECT_EQ(namesIn(game_), (std::set<std::string>{".temp", "data.bin"}));
}

// The engine held by a scanner while its replacement is held too: it is never moved aside for
// nothing, so it keeps its name throughout.
TEST_F(FileReplace, ARunningProgramStaysInPlaceWhileItsReplacementIsHeld) {
  HeldOpen running(target_, FILE_SHARE_READ | FILE_SHARE_DELETE);
  ASSERT_TRUE(running.open());
  ScannerHold scanner(staged_, 60s);
  ASSERT_TRUE(scanner.holds());
  EXPECT_THROW(platform::replaceFile(staged_, target_, staging_, 2s), fs::filesystem_error);
  EXPECT_EQ(readFile(target_), "old game file");
  EXPECT_EQ(namesIn(staging_), (std::set<std::string>{"fzw-staged"}));
}

// What a run that died left staged goes at the start of the next one; what another program
// still has open, what was written lately in a shared folder and other names stay.
TEST_F(FileReplace, StagedLeftoversAreRemovedUnlessInUseOrRecent) {
  writeFile(staging_ / "fzw-left", "left by a run that died");
  writeFile(staging_ / "fzw-open", "being written");
  writeFile(staging_ / "other.bin", "not staged");
  HeldOpen writer(staging_ / "fzw-open", FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE);
  ASSERT_TRUE(writer.open());
  platform::removeStagedLeftovers(staging_, "fzw-", 0s);
  EXPECT_EQ(namesIn(staging_), (std::set<std::string>{"fzw-open", "other.bin"}));

  // Quiet for an hour: only a file last written two hours ago is taken.
  const fs::path old = staging_ / "fzw-old";
  writeFile(old, "old");
  {
    HANDLE file = CreateFileW(old.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(file, INVALID_HANDLE_VALUE);
    FILETIME now{};
    GetSystemTimeAsFileTime(&now);
    ULARGE_INTEGER ticks{};
    ticks.LowPart = now.dwLowDateTime;
    ticks.HighPart = now.dwHighDateTime;
    ticks.QuadPart -= 2ull * 3600 * 10'000'000;
    const FILETIME twoHoursAgo{ticks.LowPart, ticks.HighPart};
    ASSERT_TRUE(SetFileTime(file, nullptr, nullptr, &twoHoursAgo));
    CloseHandle(file);
  }
  writeFile(staging_ / "fzw-recent", "written just now");
  platform::removeStagedLeftovers(staging_, "fzw-", 3600s);
  EXPECT_EQ(namesIn(staging_), (std::set<std::string>{"fzw-open", "fzw-recent", "other.bin"}));
}

// The engine itself is replaced while it runs: Windows refuses to overwrite a running program,
// so the old file is moved into the staging folder and the new one takes its place.
TEST_F(FileReplace, ARunningProgramIsMovedAsideIntoTheStagingFolder) {
  const fs::path engine = game_ / "FZWEngine64.exe";
  fs::copy_file(besideThisProgram("fzw_test_engine.exe"), engine);
  const fs::path hold = root_.path() / "hold";
  writeFile(hold, "running");
  const fs::path report = root_.path() / "report.txt";

  ScopedWorkingDirectory inGame(game_);
  platform::ProcessOptions options;
  options.program = "./FZWEngine64";
  options.noConsoleWindow = true;
  options.environment = {{"FZW_TEST_HOLD", hold.u8string()},
                         {"FZW_TEST_REPORT", report.u8string()}};
  platform::Process running = platform::Process::start(options);
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (readReports(report).empty() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(20ms);
  }
  ASSERT_EQ(readReports(report).size(), 1u);

  // The patch run reads the old engine whole while it runs.
  {
    platform::InputFile old(engine);
    EXPECT_EQ(old.size(), fs::file_size(besideThisProgram("fzw_test_engine.exe")));
  }
  platform::replaceFile(staged_, engine, staging_);
  EXPECT_EQ(readFile(engine), "new game file");
  EXPECT_EQ(namesIn(game_), (std::set<std::string>{".temp", "FZWEngine64.exe", "data.bin"}));
  const auto aside = namesIn(staging_);
  ASSERT_EQ(aside.size(), 1u);
  EXPECT_EQ(aside.begin()->rfind("fzw-", 0), 0u) << *aside.begin();

  fs::remove(hold);
  while (!running.poll() && std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(50ms);
  }
  EXPECT_EQ(running.poll(), 0);
}

TEST_F(FileReplace, AFileThatCannotBeOpenedForReadingFailsWithItsName) {
  HeldOpen writer(target_, 0);  // no sharing at all
  ASSERT_TRUE(writer.open());
  try {
    platform::InputFile file(target_);
    FAIL() << "a file held without sharing was opened";
  } catch (const fs::filesystem_error& failure) {
    EXPECT_EQ(failure.code().value(), ERROR_SHARING_VIOLATION);
    EXPECT_EQ(failure.path1(), target_);
  }
  EXPECT_EQ(namesIn(game_), (std::set<std::string>{".temp", "data.bin"}));
}

TEST_F(FileReplace, TheStagingFolderCanBeHidden) {
  // Wine shows every name that begins with a dot as hidden, so a folder without one shows
  // that the attribute is really set.
  const fs::path staging = root_.path() / "staging";
  fs::create_directory(staging);
  EXPECT_EQ(GetFileAttributesW(staging.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  ASSERT_TRUE(platform::setHiddenAttribute(staging));
  EXPECT_NE(GetFileAttributesW(staging.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_NE(GetFileAttributesW(staging.c_str()) & FILE_ATTRIBUTE_DIRECTORY, 0u);
  ASSERT_TRUE(platform::setHiddenAttribute(staging_));
  EXPECT_NE(GetFileAttributesW(staging_.c_str()) & FILE_ATTRIBUTE_HIDDEN, 0u);
  EXPECT_FALSE(platform::setHiddenAttribute(root_.path() / "missing"));
}

TEST_F(FileReplace, TemporaryNamesAreUniqueAcrossThreads) {
  constexpr int kThreads = 4;
  constexpr int kEach = 50;
  std::vector<std::vector<fs::path>> made(kThreads);
  std::vector<std::thread> workers;
  for (int t = 0; t < kThreads; ++t) {
    workers.emplace_back([&, t] {
      for (int i = 0; i < kEach; ++i) {
        platform::UniqueFile file = platform::UniqueFile::create(staging_, "fzw-");
        file.write("x", 1);
        file.close();
        made[t].push_back(file.path());
      }
    });
  }
  for (auto& worker : workers) worker.join();
  std::set<fs::path> distinct;
  for (const auto& paths : made) distinct.insert(paths.begin(), paths.end());
  EXPECT_EQ(distinct.size(), static_cast<std::size_t>(kThreads * kEach));
  for (const auto& name : namesIn(staging_)) EXPECT_EQ(name.rfind("fzw-", 0), 0u) << name;
  EXPECT_EQ(namesIn(staging_).size(), static_cast<std::size_t>(kThreads * kEach + 1));
}

TEST_F(FileReplace, ALongGameFolderPath) {
  // Deeper than MAX_PATH (260) characters in all.
  fs::path deep = game_;
  while (deep.native().size() < 300) deep /= "abcdefghijklmnopqrstuvwxyz0123456789";
  std::error_code ec;
  fs::create_directories(deep, ec);
  ASSERT_FALSE(ec) << ec.message();
  const fs::path target = deep / "data.bin";
  const fs::path staged = deep / "fzw-staged";
  writeFile(target, "old");
  writeFile(staged, "new");
  platform::replaceFile(staged, target, staging_);
  platform::InputFile file(target);
  char content[3];
  file.readExactly(content, 3);
  EXPECT_EQ(std::string(content, 3), "new");
}

}  // namespace
}  // namespace fzw::test
