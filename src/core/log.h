#pragma once

#include <chrono>
#include <ctime>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

namespace fzw {

enum class LogLevel { Debug = 10, Info = 20, Warning = 30, Error = 40 };

const char* levelName(LogLevel level);

struct LogRecord {
  std::chrono::system_clock::time_point time;
  std::string name;  // "root" or a child log's dotted name
  LogLevel level = LogLevel::Info;
  std::string message;
  std::string trace;  // the failure's trace, or empty
};

// Where records go. Outside Windows the default writes WARNING and above to standard error;
// on Windows `main` installs the per-run file.
using LogSink = std::function<void(const LogRecord&)>;

// A named log. Cheap to copy; all logs share the process-wide sink.
class Logger {
 public:
  explicit Logger(std::string name) : name_(std::move(name)) {}
  const std::string& name() const { return name_; }
  Logger child(const std::string& suffix) const;

  void debug(const std::string& message) const { log(LogLevel::Debug, message); }
  void info(const std::string& message) const { log(LogLevel::Info, message); }
  void warning(const std::string& message) const { log(LogLevel::Warning, message); }
  void error(const std::string& message) const { log(LogLevel::Error, message); }
  // Logs at ERROR with the trace of `failure` attached.
  void exception(const std::string& message, const std::exception_ptr& failure) const;
  void log(LogLevel level, const std::string& message, std::string trace = {}) const;

 private:
  std::string name_;
};

// The process-wide log ("root"); child logs are made from it.
Logger getLogger(const std::string& name = "root");

// Replaces the sink and the lowest level passed to it. Returns the previous sink.
LogSink setLogSink(LogSink sink, LogLevel threshold);
LogLevel logThreshold();

// Standard error sink: "LEVEL:name:message", then the trace lines.
LogSink standardErrorSink();
std::string formatConsoleRecord(const LogRecord& record);

// The Windows log file: records as "%Y-%m-%dT%H:%M:%S%z,<ms> name LEVEL message".
std::string formatFileRecord(const LogRecord& record);
std::string formatFileRecord(const LogRecord& record, const std::tm& localTime,
                             const std::string& utcOffset);
// "%y%m%d_%H%M%S_<pid>.log"
std::string logFileName(const std::tm& localStart, long processId);
// "+0100" style offset of local time from UTC at `time`.
std::string utcOffsetText(std::time_t time);
std::tm localTime(std::time_t time);

// Opens `directory`/`logFileName(now, pid)` for appending and installs it as the sink at INFO.
// Creates `directory` (not its parents) when nothing exists at that path. The oldest run logs
// there are removed first, so that with this run's the newest kKeptLogs remain. Throws
// std::runtime_error with a description when the folder or the file cannot be opened.
void installFileLog(const std::filesystem::path& directory, long processId);

// installFileLog at the launcher's start: a failure is shown to the player as the launcher's
// start failure (a message box on Windows, which has no console for a window program), with
// its reason, and gives false.
bool startFileLog(const std::filesystem::path& directory, long processId);

// A readable trace of a failure: its type and message, then every nested failure.
std::string describeFailure(const std::exception_ptr& failure);

}  // namespace fzw
