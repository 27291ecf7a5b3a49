// The long form of paths handed to Windows' file calls: when it is taken and what it looks
// like, as text, then a game file in a folder far deeper than the classic limit made, replaced
// and read through the launcher's own file calls.
#include <windows.h>

#include <gtest/gtest.h>

#include <string>

#include "core/crash_file.h"
#include "platform/file_replace.h"
#include "platform/file_system.h"
#include "platform/input_file.h"
#include "platform/long_path.h"
#include "platform/unique_file.h"
#include "support/temp_dir.h"
#include "windows/windows_test_support.h"

namespace fzw::test {
namespace {

namespace fs = std::filesystem;

// "\<40 letters>" repeated: `count` folders, 41 characters each.
std::wstring folders(int count) {
  std::wstring path;
  for (int i = 0; i < count; ++i) path += L"\\" + std::wstring(40, static_cast<wchar_t>(L'a' + i));
  return path;
}

TEST(LongFormPath, IsTakenPastTheClassicLimitAndNormalised) {
  const std::wstring deep = folders(7);  // 287 characters
  const std::wstring atLimit = L"C:" + std::wstring(L"\\") + std::wstring(244, L'x');  // 247
  struct Case {
    const char* what;
    std::wstring path;
    std::wstring expected;
  } cases[] = {
      {"a short path stays", L"C:\\games\\Fizzwick\\data.bin", L"C:\\games\\Fizzwick\\data.bin"},
      {"at the limit it stays", atLimit, atLimit},
      {"one past the limit", atLimit + L"y", L"\\\\?\\" + atLimit + L"y"},
      {"a drive path", L"C:" + deep + L"\\data.bin", L"\\\\?\\C:" + deep + L"\\data.bin"},
      {"forward slashes, doubled separators, dots", L"d:/games//./x/../Fizzwick" + deep + L"/",
       L"\\\\?\\d:\\games\\Fizzwick" + deep},
      {"dot-dot never climbs past the root", L"C:\\..\\..\\games" + deep,
       L"\\\\?\\C:\\games" + deep},
      {"a network path", L"\\\\server\\share" + deep, L"\\\\?\\UNC\\server\\share" + deep},
      {"a network path with forward slashes", L"//server/share" + deep,
       L"\\\\?\\UNC\\server\\share" + deep},
      {"the long form already", L"\\\\?\\C:" + deep, L"\\\\?\\C:" + deep},
      {"the long network form already", L"\\\\?\\UNC\\server\\share" + deep,
       L"\\\\?\\UNC\\server\\share" + deep},
      {"a device path", L"\\\\.\\pipe" + deep, L"\\\\.\\pipe" + deep},
      {"a relative path is not guessed at", L"games" + deep, L"games" + deep},
      {"a path relative to the drive's root", deep, deep},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::longFormPath(c.path), c.expected) << c.what;
  }
}

TEST(LongFormPath, ARelativePathIsMadeFullAgainstTheWorkingDirectory) {
  TempDir root;
  ScopedWorkingDirectory inRoot(root.path());
  const fs::path full = fs::current_path();
  EXPECT_EQ(platform::fileCallPath("data.bin"), (full / "data.bin").wstring());
  const std::wstring relative = L"game" + folders(7);
  EXPECT_EQ(platform::fileCallPath(relative), L"\\\\?\\" + full.wstring() + L"\\" + relative);
}

// A game folder far deeper than the classic limit, made through the long form; empty when it
// could not be made.
fs::path makeDeepGameFolder(const fs::path& root) {
  const fs::path game = root / "game";
  const fs::path deep = fs::path(game.wstring() + folders(7));
  EXPECT_GT(deep.native().size(), 300u);
  if (!CreateDirectoryW(platform::fileCallPath(game).c_str(), nullptr)) return {};
  fs::path made = game;
  for (const auto& part : fs::path(folders(7)).relative_path()) {
    made /= part;
    if (!CreateDirectoryW(platform::fileCallPath(made).c_str(), nullptr)) {
      ADD_FAILURE() << "cannot make " << made << ": " << GetLastError();
      return {};
    }
  }
  return deep;
}

std::string readWhole(const fs::path& path) {
  platform::InputFile file(path);
  std::string content(static_cast<std::size_t>(file.size()), '\0');
  file.readExactly(content.data(), content.size());
  return content;
}

// Wine has no limit of its own, so this shows that the long form reaches the files it names;
// the table above shows it is taken where Windows needs it.
TEST(LongFormPath, AGameFileDeeperThanTheClassicLimitIsMadeReplacedAndRead) {
  TempDir root;
  const fs::path deep = makeDeepGameFolder(root.path());
  ASSERT_FALSE(deep.empty());
  const fs::path target = deep / "data.bin";
  auto write = [&](const std::string& content) {
    platform::UniqueFile file = platform::UniqueFile::create(deep, "fzw-");
    file.write(content.data(), content.size());
    file.close();
    return file.path();
  };
  platform::replaceFile(write("first release"), target, deep);
  platform::replaceFile(write("second release"), target, deep);

  EXPECT_EQ(readWhole(target), "second release");
  WIN32_FIND_DATAW found{};
  HANDLE search = FindFirstFileW(platform::fileCallPath(deep / L"*").c_str(), &found);
  ASSERT_NE(search, INVALID_HANDLE_VALUE);
  int entries = 0;
  do {
    if (found.cFileName[0] != L'.') ++entries;
  } while (FindNextFileW(search, &found));
  FindClose(search);
  EXPECT_EQ(entries, 1);  // data.bin alone: nothing staged is left beside it
}

// The crash report goes where the error box says, also in a game folder deeper than the classic
// limit. Wine has no limit of its own (see above): on Windows this fails without the long form.
TEST(LongFormPath, TheCrashReportIsWrittenInAGameFolderDeeperThanTheClassicLimit) {
  TempDir root;
  const fs::path deep = makeDeepGameFolder(root.path());
  ASSERT_FALSE(deep.empty());
  writeCrashFile(deep, "the launcher thread failed: a report");
  std::error_code error;
  ASSERT_TRUE(platform::fileExists(deep / "crash.txt", error)) << error.message();
  const std::string report = readWhole(deep / "crash.txt");
  EXPECT_EQ(report.rfind("Fizzwick Launcher ", 0), 0u) << report;
  EXPECT_NE(report.find("the launcher thread failed: a report\n"), std::string::npos) << report;
}

}  // namespace
}  // namespace fzw::test
