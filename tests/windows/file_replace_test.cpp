// Replacing game files on Windows, for real: files held open by other handles and by a running
// program, the move-aside and where it goes, the hidden staging folder and temporary names.
#include <windows.h>

#include <gtest/gtest.h>

#include <chrono>
#include <set>
#include <thread>

#include "platform/file_attributes.h"
#include "platform/file_replace.h"
#include "platform/input_file.h"
#include "platform/process.h"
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
  EXPECT_THROW(platform::replaceFile(staged_, target_, staging_), fs::filesystem_error);
  EXPECT_EQ(readFile(target_), "old game file");
  EXPECT_EQ(readFile(staged_), "new game file");
  EXPECT_EQ(namesIn(game_), (std::set<std::string>{".temp", "data.bin"}));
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
