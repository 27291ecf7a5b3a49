// The per-run log on the Windows clock and time zone. CTest runs this program once per time
// zone (TZ as Wine reads it); FZW_EXPECTED_UTC_OFFSET names the offset where the zone has no
// daylight saving time.
#include <windows.h>

#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <regex>

#include "core/log.h"
#include "support/temp_dir.h"

namespace fzw::test {
namespace {

namespace fs = std::filesystem;

std::string twoDigits(int value) {
  return (value < 10 ? "0" : "") + std::to_string(value);
}

// Local time as Windows itself shows it, in the log file name's form "%y%m%d_%H%M%S".
std::string windowsLocalStamp() {
  SYSTEMTIME now{};
  GetLocalTime(&now);
  return twoDigits(now.wYear % 100) + twoDigits(now.wMonth) + twoDigits(now.wDay) + "_" +
         twoDigits(now.wHour) + twoDigits(now.wMinute) + twoDigits(now.wSecond);
}

// Seconds since 1970 at which a UTC clock shows the given date and time.
long long asUtcSeconds(int year, int month, int day, int hour, int minute, int second) {
  std::tm fields{};
  fields.tm_year = year - 1900;
  fields.tm_mon = month - 1;
  fields.tm_mday = day;
  fields.tm_hour = hour;
  fields.tm_min = minute;
  fields.tm_sec = second;
  return static_cast<long long>(_mkgmtime(&fields));
}

class WindowsLog : public ::testing::Test {
 protected:
  ~WindowsLog() override { setLogSink(nullptr, LogLevel::Warning); }
  TempDir base_;
};

TEST_F(WindowsLog, FileNameAndRecordsFollowTheWindowsClockAndZone) {
  const std::string before = windowsLocalStamp();
  const std::time_t startUtc = std::time(nullptr);
  installFileLog(base_ / "logs_launcher", 4242);
  getLogger().info("Starting v1.5.7");
  const std::time_t endUtc = std::time(nullptr);
  const std::string after = windowsLocalStamp();
  setLogSink(nullptr, LogLevel::Warning);

  std::vector<fs::path> files;
  for (const auto& entry : fs::directory_iterator(base_ / "logs_launcher")) {
    files.push_back(entry.path());
  }
  ASSERT_EQ(files.size(), 1u);
  const std::string name = files[0].filename().u8string();
  ASSERT_TRUE(std::regex_match(name, std::regex(R"(\d{6}_\d{6}_4242\.log)"))) << name;
  const std::string stamp = name.substr(0, 13);
  EXPECT_LE(before, stamp);
  EXPECT_LE(stamp, after);

  const std::string text = readFile(files[0]);
  std::smatch m;
  const std::regex record(
      R"((\d{4})-(\d\d)-(\d\d)T(\d\d):(\d\d):(\d\d)([+-])(\d\d)(\d\d),(\d{1,3}) root INFO Starting v1\.5\.7\n)");
  ASSERT_TRUE(std::regex_match(text, m, record)) << text;
  EXPECT_TRUE(m[10].str() == "0" || m[10].str()[0] != '0') << "milliseconds without leading zeros";

  const int sign = m[7].str() == "-" ? -1 : 1;
  const long long offsetSeconds = sign * (std::stoll(m[8]) * 3600 + std::stoll(m[9]) * 60);
  const long long localAsUtc = asUtcSeconds(std::stoi(m[1]), std::stoi(m[2]), std::stoi(m[3]),
                                            std::stoi(m[4]), std::stoi(m[5]), std::stoi(m[6]));
  // The record's local time less its offset is the moment it was written.
  EXPECT_GE(localAsUtc - offsetSeconds, static_cast<long long>(startUtc)) << text;
  EXPECT_LE(localAsUtc - offsetSeconds, static_cast<long long>(endUtc)) << text;

  const char* expected = std::getenv("FZW_EXPECTED_UTC_OFFSET");
  if (expected && *expected) {
    EXPECT_EQ(m[7].str() + m[8].str() + m[9].str(), expected) << text;
  }
  // The same offset as Windows' own zone gives for now (no change of zone rules in between).
  TIME_ZONE_INFORMATION zone{};
  const DWORD which = GetTimeZoneInformation(&zone);
  const long bias = zone.Bias + (which == TIME_ZONE_ID_DAYLIGHT ? zone.DaylightBias : 0);
  EXPECT_EQ(offsetSeconds, -bias * 60LL) << text;
}

TEST_F(WindowsLog, AFolderThatCannotBeMadeStopsTheStart) {
  writeFile(base_ / "logs_launcher", "a plain file");
  EXPECT_THROW(installFileLog(base_ / "logs_launcher", 1), std::runtime_error);
  try {
    installFileLog(base_ / "missing" / "logs_launcher", 1);
    FAIL() << "a log folder was made below a missing folder";
  } catch (const std::runtime_error& failure) {
    EXPECT_NE(std::string(failure.what()).find("logs_launcher"), std::string::npos);
  }
  EXPECT_FALSE(fs::exists(base_ / "missing"));
}

TEST_F(WindowsLog, AGameFolderWithLettersOutsideTheCodePage) {
  const fs::path game = base_.path() / fs::u8path(u8"\u6e38\u620f \u00c4rger");
  fs::create_directory(game);
  installFileLog(game / "logs_launcher", 7);
  getLogger().warning(u8"caf\u00e9");
  setLogSink(nullptr, LogLevel::Warning);
  std::size_t count = 0;
  for (const auto& entry : fs::directory_iterator(game / "logs_launcher")) {
    ++count;
    EXPECT_NE(readFile(entry.path()).find(u8" root WARNING caf\u00e9\n"), std::string::npos);
  }
  EXPECT_EQ(count, 1u);
}

}  // namespace
}  // namespace fzw::test
