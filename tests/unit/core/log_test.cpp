/*
 * Checks logging from the text of a single record up to the folder of run logs. The format tests
 * pass in fixed times and offsets, so whole lines can be compared; the file tests work in a
 * temporary folder and look only at the parts that don't depend on the clock. The log sink is
 * shared by the whole process, so tests that swap it put the earlier one back, through CapturedLog
 * or a closing setLogSink.
 */
#include "core/log.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <set>
#include <stdexcept>
#include <vector>

#include "core/log_folder.h"
#include "support/temp_dir.h"

namespace fzw {
namespace {

// tm counts years from 1900 and months from 0, so this is 2026-03-07 09:05:03. The weekday and day
// of the year stay 0.
std::tm fixedTime() {
  std::tm t{};
  t.tm_year = 2026 - 1900;
  t.tm_mon = 2;  // March
  t.tm_mday = 7;
  t.tm_hour = 9;
  t.tm_min = 5;
  t.tm_sec = 3;
  return t;
}

LogRecord recordAt(int millis, const std::string& name, LogLevel level, const std::string& message,
                   const std::string& trace = {}) {
  // The base time is a whole number of seconds, so millis alone is the part below the second that
  // a file record prints. The date in the expected lines comes from fixedTime, not from this time.
  LogRecord r;
  r.time =
      std::chrono::system_clock::time_point(std::chrono::milliseconds(1700000000000LL + millis));
  r.name = name;
  r.level = level;
  r.message = message;
  r.trace = trace;
  return r;
}

// Captures records for the lifetime of the object.
class CapturedLog {
 public:
  explicit CapturedLog(LogLevel threshold) {
    // The sink holds a pointer to this object, so the object must stay in place until its
    // destructor takes the sink out again.
    previous_ = setLogSink([this](const LogRecord& r) { records.push_back(r); }, threshold);
  }
  // setLogSink hands back only the earlier sink, not its threshold, so the threshold becomes
  // Warning whatever it was before.
  ~CapturedLog() { setLogSink(previous_, LogLevel::Warning); }
  std::vector<LogRecord> records;

 private:
  LogSink previous_;
};

TEST(LogFormats, ConsoleRecordIsLevelNameMessage) {
  EXPECT_EQ(formatConsoleRecord(recordAt(0, "root", LogLevel::Warning, "careful")),
            "WARNING:root:careful\n");
  EXPECT_EQ(formatConsoleRecord(recordAt(0, "ManagedFile.data/a.bin", LogLevel::Error, "bad",
                                         "Traceback:\n  X: y")),
            "ERROR:ManagedFile.data/a.bin:bad\nTraceback:\n  X: y\n");
}

TEST(LogFormats, FileRecordHasIsoTimeOffsetAndBareMilliseconds) {
  struct Case {
    int millis;
    const char* offset;
    const char* expected;
  } cases[] = {
      {7, "+0100", "2026-03-07T09:05:03+0100,7 Patcher INFO Running patcher.\n"},
      {0, "-0530", "2026-03-07T09:05:03-0530,0 Patcher INFO Running patcher.\n"},
      {999, "+0000", "2026-03-07T09:05:03+0000,999 Patcher INFO Running patcher.\n"},
  };
  for (const auto& c : cases) {
    // The milliseconds have no leading zeros: 7 is written ",7" and not ",007", so they must be
    // read as a number and not as a decimal fraction.
    auto line = formatFileRecord(recordAt(c.millis, "Patcher", LogLevel::Info, "Running patcher."),
                                 fixedTime(), c.offset);
    EXPECT_EQ(line, c.expected);
  }
}

TEST(LogFormats, FileRecordCarriesTheTraceOnFollowingLines) {
  auto line = formatFileRecord(
      recordAt(42, "root", LogLevel::Error, "A crash has been encountered", "Traceback\n  E: x"),
      fixedTime(), "+0200");
  EXPECT_EQ(
      line,
      "2026-03-07T09:05:03+0200,42 root ERROR A crash has been encountered\nTraceback\n  E: x\n");
}

#if !defined(_WIN32)
// The offset is worked out from the local time, so it holds for zones a strftime may not know
// as +hhmm, half and three-quarter hours among them. (Windows reads its own zone setting, not TZ:
// tests/windows runs this there once per zone.)
TEST(LogFormats, UtcOffsetInEveryZone) {
  const std::time_t january = 1767225600 + 12 * 3600;  // 2026-01-01T12:00:00Z
  const std::time_t july = 1782907200;                 // 2026-07-01T12:00:00Z
  // St. John's comes twice, at -0330 in winter and -0230 in summer, so the offset has to be that
  // of the given moment and not of today. Its sign covers hours and minutes alike: -12600 seconds
  // is 3 hours 30 minutes behind.
  struct Case {
    const char* zone;
    std::time_t when;
    const char* offset;
  } cases[] = {
      {"UTC", january, "+0000"},
      {"Asia/Kolkata", january, "+0530"},
      {"Asia/Kathmandu", july, "+0545"},
      {"America/St_Johns", january, "-0330"},
      {"America/St_Johns", july, "-0230"},
      {"Europe/Berlin", july, "+0200"},
      {"Pacific/Kiritimati", july, "+1400"},
  };
  for (const auto& c : cases) {
    test::ScopedEnv zone("TZ", c.zone);
    // The C library may keep the zone it read earlier, so it has to be told that TZ has changed.
    tzset();
    EXPECT_EQ(utcOffsetText(c.when), c.offset) << c.zone;
  }
  // Reads TZ once more after the last ScopedEnv is gone, so that later tests don't run in the last
  // case's zone.
  tzset();
}
#endif

TEST(LogFormats, FileNameIsStartTimeAndProcessId) {
  EXPECT_EQ(logFileName(fixedTime(), 4242), "260307_090503_4242.log");
  // Two processes started in the same second get different files.
  EXPECT_NE(logFileName(fixedTime(), 1), logFileName(fixedTime(), 2));
}

TEST(LogLevels, ThresholdDropsLowerRecordsAndChildrenAreDotted) {
  CapturedLog log(LogLevel::Warning);
  auto root = getLogger();
  root.info("Starting v1.5.7");
  root.warning("kept");
  // A child of the root logger drops the name "root", while a deeper child is joined to its parent
  // by a dot.
  root.child("ManagedFile").child("a/b.txt").error("also kept");
  ASSERT_EQ(log.records.size(), 2u);
  EXPECT_EQ(log.records[0].name, "root");
  EXPECT_EQ(log.records[0].message, "kept");
  EXPECT_EQ(log.records[1].name, "ManagedFile.a/b.txt");
  EXPECT_EQ(getLogger("Patcher").name(), "Patcher");
}

TEST(LogLevels, ExceptionAttachesTheFailureChain) {
  CapturedLog log(LogLevel::Info);
  try {
    try {
      throw std::out_of_range("inner detail");
    } catch (...) {
      // The inner exception travels inside the outer one, so the trace holds both only if the
      // logger follows the nesting down.
      std::throw_with_nested(std::runtime_error("outer"));
    }
  } catch (...) {
    getLogger().exception("A crash has been encountered", std::current_exception());
  }
  ASSERT_EQ(log.records.size(), 1u);
  EXPECT_EQ(log.records[0].level, LogLevel::Error);
  const auto& trace = log.records[0].trace;
  EXPECT_NE(trace.find("outer"), std::string::npos) << trace;
  EXPECT_NE(trace.find("std::out_of_range: inner detail"), std::string::npos) << trace;
}

TEST(LogFile, CreatesOneFolderAndAppendsInfoRecords) {
  test::TempDir base;
  // Called to get hold of the current sink before installFileLog replaces it; the same sink is put
  // back once the records are written.
  auto previous = setLogSink(nullptr, LogLevel::Warning);
  installFileLog((base / "logs_launcher").string(), 777);
  getLogger().info("Starting v1.5.7");
  getLogger().child("Patcher").warning("slow");
  getLogger().debug("dropped");
  setLogSink(previous, LogLevel::Warning);

  std::vector<std::filesystem::path> files;
  for (auto& entry : std::filesystem::directory_iterator(base / "logs_launcher")) {
    files.push_back(entry.path());
  }
  ASSERT_EQ(files.size(), 1u);
  // The name begins with the time the test ran, so only the process id at its end can be checked.
  EXPECT_NE(files[0].filename().string().find("_777.log"), std::string::npos);
  auto text = test::readFile(files[0]);
  EXPECT_NE(text.find(" root INFO Starting v1.5.7\n"), std::string::npos) << text;
  EXPECT_NE(text.find(" Patcher WARNING slow\n"), std::string::npos) << text;
  EXPECT_EQ(text.find("dropped"), std::string::npos);
}

TEST(LogFile, RunLogNamesAreToldFromOtherFiles) {
  for (const char* name : {"250101_120000_1.log", "991231_235959_4294967295.log"}) {
    EXPECT_TRUE(isRunLogName(name)) << name;
  }
  // Each name breaks the pattern in its own way, such as no process id, another extension, a dash
  // for the underscore, a short date or a letter after the id.
  for (const char* name : {"250101_120000_.log", "250101_120000_1.txt", "250101-120000_1.log",
                           "notes.log", "2501_120000_1.log", "250101_120000_1x.log", ".log"}) {
    EXPECT_FALSE(isRunLogName(name)) << name;
  }
}

// A start leaves the newest 30 run logs, its own among them: the oldest go first, by the time
// they were last written (a clock set back makes their names lie), and nothing else goes.
TEST(LogFile, AStartKeepsTheNewestThirtyRunLogs) {
  test::TempDir base;
  const std::filesystem::path folder = base / "logs_launcher";
  std::filesystem::create_directory(folder);
  const auto now = std::filesystem::file_time_type::clock::now();
  // The old logs that must survive. There are 29 of them, because the log of the new start takes
  // the thirtieth place.
  std::set<std::string> newest;
  for (int index = 0; index < 35; ++index) {
    // The names rise with the index, the seconds padded to two digits: index 7 gives
    // "250101_120007_107.log".
    const std::string name = "250101_1200" + std::string(index < 10 ? "0" : "") +
                             std::to_string(index) + "_" + std::to_string(100 + index) + ".log";
    const std::filesystem::path log = base.write("logs_launcher/" + name, "old run");
    // Written in another order than the names say: the hours ago run 35 down to 1, rotated.
    const int hoursAgo = 35 - (index + 7) % 35;
    std::filesystem::last_write_time(log, now - std::chrono::hours(hoursAgo));
    // Index 0 was written 28 hours ago, index 27 one hour ago, index 28 is the oldest at 35 and
    // index 34 is at 29. So 0 to 27 and 34 stay and 28 to 33 go, whereas sorting by name would
    // remove 0 to 5.
    if (hoursAgo <= 29) newest.insert(name);
  }
  base.write("logs_launcher/notes.txt", "the player's");
  base.write("logs_launcher/old.log", "not a run log");

  auto previous = setLogSink(nullptr, LogLevel::Warning);
  installFileLog(folder, 4242);
  setLogSink(previous, LogLevel::Warning);

  std::set<std::string> runLogs;
  std::set<std::string> others;
  for (const auto& entry : std::filesystem::directory_iterator(folder)) {
    const std::string name = entry.path().filename().string();
    (isRunLogName(name) ? runLogs : others).insert(name);
  }
  EXPECT_EQ(runLogs.size(), kKeptLogs);
  for (const std::string& name : newest) EXPECT_EQ(runLogs.count(name), 1u) << name;
  // The new log must be there exactly once: the clean-up may not remove the file that this start
  // has just made.
  EXPECT_EQ(std::count_if(runLogs.begin(), runLogs.end(),
                          [](const std::string& name) {
                            return name.find("_4242.log") != std::string::npos;
                          }),
            1);
  EXPECT_EQ(others, (std::set<std::string>{"notes.txt", "old.log"}));
}

TEST(LogFile, FailsWhenTheFolderCannotBeMade) {
  test::TempDir base;
  // A plain file already has the folder's name, so the folder can't be created.
  base.write("logs_launcher", "a plain file");
  EXPECT_THROW(installFileLog((base / "logs_launcher").string(), 1), std::runtime_error);
  // Missing parents are not created.
  EXPECT_THROW(installFileLog((base / "missing" / "logs_launcher").string(), 1),
               std::runtime_error);
  EXPECT_FALSE(std::filesystem::exists(base / "missing"));
}

}  // namespace
}  // namespace fzw
