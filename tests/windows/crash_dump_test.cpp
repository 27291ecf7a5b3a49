// A native crash leaves a minidump written by the system's own dump writer (Wine's dbghelp
// here): a program that crashes on purpose, and the dump it leaves read back.
#include <windows.h>
// dbghelp.h needs windows.h first.
#include <dbghelp.h>

#include <gtest/gtest.h>

#include <cstring>
#include <optional>
#include <string>

#include "platform/crash_dump.h"
#include "support/temp_dir.h"
#include "windows/windows_test_support.h"

namespace fzw::test {
namespace {

namespace fs = std::filesystem;

// Runs the crashing program with `arguments` and gives its exit code.
std::optional<DWORD> runCrashProgram(const std::wstring& arguments) {
  std::wstring commandLine =
      L"\"" + besideThisProgram("fzw_test_crash_program.exe").wstring() + L"\" " + arguments;
  STARTUPINFOW startup{};
  startup.cb = sizeof startup;
  PROCESS_INFORMATION started{};
  if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, FALSE, CREATE_NO_WINDOW,
                      nullptr, nullptr, &startup, &started)) {
    return std::nullopt;
  }
  CloseHandle(started.hThread);
  std::optional<DWORD> code;
  if (WaitForSingleObject(started.hProcess, 300'000) == WAIT_OBJECT_0) {
    DWORD exitCode = 0;
    GetExitCodeProcess(started.hProcess, &exitCode);
    code = exitCode;
  }
  CloseHandle(started.hProcess);
  return code;
}

// The exception code the dump's exception stream records, if the dump has one.
std::optional<DWORD> recordedExceptionCode(const std::string& dump) {
  if (dump.size() < sizeof(MINIDUMP_HEADER)) return std::nullopt;
  MINIDUMP_HEADER header{};
  std::memcpy(&header, dump.data(), sizeof header);
  if (std::memcmp(dump.data(), "MDMP", 4) != 0) return std::nullopt;
  for (ULONG32 index = 0; index < header.NumberOfStreams; ++index) {
    const std::size_t at = header.StreamDirectoryRva + index * sizeof(MINIDUMP_DIRECTORY);
    if (at + sizeof(MINIDUMP_DIRECTORY) > dump.size()) return std::nullopt;
    MINIDUMP_DIRECTORY entry{};
    std::memcpy(&entry, dump.data() + at, sizeof entry);
    if (entry.StreamType != ExceptionStream) continue;
    if (entry.Location.Rva + sizeof(MINIDUMP_EXCEPTION_STREAM) > dump.size()) return std::nullopt;
    MINIDUMP_EXCEPTION_STREAM stream{};
    std::memcpy(&stream, dump.data() + entry.Location.Rva, sizeof stream);
    return stream.ExceptionRecord.ExceptionCode;
  }
  return std::nullopt;
}

TEST(CrashDump, ANativeCrashLeavesADumpOfItInTheFolder) {
  TempDir root;
  const fs::path folder = root.path() / fs::u8path(u8"\u6e38\u620f \u00c4rger");
  fs::create_directory(folder);
  const std::optional<DWORD> exitCode = runCrashProgram(L"\"" + folder.wstring() + L"\"");
  ASSERT_TRUE(exitCode.has_value()) << "the crashing program did not start or end";
  EXPECT_EQ(*exitCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));

  const fs::path dump = folder / platform::kCrashDumpName;
  ASSERT_TRUE(fs::exists(dump));
  EXPECT_EQ(recordedExceptionCode(readFile(dump)), static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
}

TEST(CrashDump, WithoutTheWriterACrashLeavesNoDump) {
  TempDir root;
  ScopedWorkingDirectory inRoot(root.path());
  const std::optional<DWORD> exitCode = runCrashProgram(L"");
  ASSERT_TRUE(exitCode.has_value());
  EXPECT_EQ(*exitCode, static_cast<DWORD>(EXCEPTION_ACCESS_VIOLATION));
  EXPECT_FALSE(fs::exists(root.path() / platform::kCrashDumpName));
}

}  // namespace
}  // namespace fzw::test
