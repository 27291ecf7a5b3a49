/*
 * Passes log records from several threads to one process-wide sink, with a single mutex guarding
 * the sink and its threshold. If no sink was set, the first record logged installs one that writes
 * to standard error; the file log replaces it with one that appends to a file named for the run.
 * Exceptions are turned into text, nested causes included, before the lock is taken.
 */
#include "core/log.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <sstream>
#include <typeinfo>

#if defined(__GNUG__)
#include <cxxabi.h>
#endif

#include "core/log_folder.h"
#include "core/texts.h"
#include "platform/file_system.h"
#include "platform/platform.h"
#include "platform/start_failure.h"

namespace fzw {

namespace {

struct SinkState {
  std::mutex mutex;
  LogSink sink;
  LogLevel threshold = LogLevel::Warning;
  // Stays false until the first log call or setLogSink, so an empty sink set on purpose is told
  // apart from none set yet.
  bool configured = false;
};

SinkState& state() {
  static SinkState* s = new SinkState();  // never destroyed: detached threads may still log
  return *s;
}

std::string demangle(const char* name) {
#if !defined(__GNUG__)
  return name;  // MSVC's type names are readable as they are
#else
  int status = 0;
  // The demangled name is allocated with malloc, hence std::free as the deleter.
  std::unique_ptr<char, void (*)(void*)> out(abi::__cxa_demangle(name, nullptr, nullptr, &status),
                                             std::free);
  return status == 0 && out ? std::string(out.get()) : std::string(name);
#endif
}

// Rethrows the failure to learn its type, then lets rethrow_if_nested throw the cause it carries,
// if there is one, and recurses a level deeper. A failure not derived from std::exception ends the
// chain. `failure` must not be null.
void appendFailure(std::ostringstream& out, const std::exception_ptr& failure, int depth) {
  try {
    std::rethrow_exception(failure);
  } catch (const std::exception& e) {
    out << (depth == 0 ? "" : "\nCaused by: ") << demangle(typeid(e).name()) << ": " << e.what();
    try {
      std::rethrow_if_nested(e);
    } catch (...) {
      appendFailure(out, std::current_exception(), depth + 1);
    }
  } catch (...) {
    out << (depth == 0 ? "" : "\nCaused by: ") << "unknown failure";
  }
}

std::string formatTime(const std::tm& t, const char* pattern) {
  char buffer[64];
  std::size_t n = std::strftime(buffer, sizeof buffer, pattern, &t);
  return std::string(buffer, n);
}

// Days from 1970-01-01 to the given date of the proleptic Gregorian calendar.
long long daysSinceEpoch(long long year, unsigned month, unsigned day) {
  // Counts years from March, so a leap day falls at the end of its year. 1970-01-01 becomes year
  // 1969, era 4, year of era 369, day of year 306 and day of era 135080; 4 * 146097 + 135080 -
  // 719468 gives 0.
  year -= month <= 2 ? 1 : 0;
  // Integer division truncates toward zero, so negative years are shifted to round down: year -1
  // gives era -1, not 0.
  const long long era = (year >= 0 ? year : year - 399) / 400;
  const unsigned yearOfEra = static_cast<unsigned>(year - era * 400);
  const unsigned dayOfYear = (153 * (month > 2 ? month - 3 : month + 9) + 2) / 5 + day - 1;
  const unsigned dayOfEra = yearOfEra * 365 + yearOfEra / 4 - yearOfEra / 100 + dayOfYear;
  return era * 146097 + static_cast<long long>(dayOfEra) - 719468;
}

// The seconds since the epoch at which a UTC clock would show `fields`.
long long secondsAsIfUtc(const std::tm& fields) {
  const long long days =
      daysSinceEpoch(fields.tm_year + 1900LL, static_cast<unsigned>(fields.tm_mon + 1),
                     static_cast<unsigned>(fields.tm_mday));
  return days * 86400 + fields.tm_hour * 3600LL + fields.tm_min * 60LL + fields.tm_sec;
}

}  // namespace

const char* levelName(LogLevel level) {
  switch (level) {
    case LogLevel::Debug:
      return "DEBUG";
    case LogLevel::Info:
      return "INFO";
    case LogLevel::Warning:
      return "WARNING";
    case LogLevel::Error:
      return "ERROR";
  }
  return "INFO";
}

Logger Logger::child(const std::string& suffix) const {
  // A child of root takes the suffix alone: "net" under root is "net", and "http" under that is
  // "net.http".
  return Logger(name_ == "root" ? suffix : name_ + "." + suffix);
}

void Logger::exception(const std::string& message, const std::exception_ptr& failure) const {
  log(LogLevel::Error, message, failure ? describeFailure(failure) : std::string());
}

void Logger::log(LogLevel level, const std::string& message, std::string trace) const {
  auto& s = state();
  // Held while the sink runs, so records from several threads do not mix; a sink must therefore
  // not log or call setLogSink itself.
  std::lock_guard<std::mutex> lock(s.mutex);
  if (!s.configured) {
    s.sink = standardErrorSink();
    s.configured = true;
  }
  if (static_cast<int>(level) < static_cast<int>(s.threshold) || !s.sink) return;
  s.sink(LogRecord{std::chrono::system_clock::now(), name_, level, message, std::move(trace)});
}

Logger getLogger(const std::string& name) {
  return Logger(name);
}

LogSink setLogSink(LogSink sink, LogLevel threshold) {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  // Before anything was configured, this is the standard error sink that logging would have used,
  // so a caller can put it back. The old threshold is not returned; logThreshold gives it
  // beforehand.
  LogSink previous = s.configured ? std::move(s.sink) : standardErrorSink();
  s.sink = std::move(sink);
  s.threshold = threshold;
  s.configured = true;
  return previous;
}

LogLevel logThreshold() {
  auto& s = state();
  std::lock_guard<std::mutex> lock(s.mutex);
  return s.threshold;
}

std::string formatConsoleRecord(const LogRecord& record) {
  std::string line =
      std::string(levelName(record.level)) + ":" + record.name + ":" + record.message + "\n";
  if (!record.trace.empty()) line += record.trace + "\n";
  return line;
}

LogSink standardErrorSink() {
  return [](const LogRecord& record) {
    std::string text = formatConsoleRecord(record);
    std::fwrite(text.data(), 1, text.size(), stderr);
    std::fflush(stderr);
  };
}

std::tm localTime(std::time_t time) {
  return platform::localCalendarTime(time);
}

std::string utcOffsetText(std::time_t time) {
  // Worked out from the local calendar time rather than strftime's %z, which Windows' C
  // runtime fills with the zone's name. Offsets lie within a day.
  const int offsetMinutes = static_cast<int>((secondsAsIfUtc(localTime(time)) - time) / 60);
  // A clock 5:30 ahead of UTC differs by 19800 seconds, or 330 minutes, giving +0530. The sign is
  // printed apart from the magnitude, so -30 minutes comes out as -0030.
  const int magnitude = (offsetMinutes < 0 ? -offsetMinutes : offsetMinutes) % (24 * 60);
  char text[32];
  std::snprintf(text, sizeof text, "%c%02d%02d", offsetMinutes < 0 ? '-' : '+', magnitude / 60,
                magnitude % 60);
  return text;
}

std::string formatFileRecord(const LogRecord& record, const std::tm& local,
                             const std::string& utcOffset) {
  auto since = record.time.time_since_epoch();
  auto millis = std::chrono::duration_cast<std::chrono::milliseconds>(since).count() % 1000;
  if (millis < 0) millis += 1000;
  std::string line = formatTime(local, "%Y-%m-%dT%H:%M:%S") + utcOffset + "," +
                     std::to_string(millis) + " " + record.name + " " + levelName(record.level) +
                     " " + record.message + "\n";
  if (!record.trace.empty()) line += record.trace + "\n";
  return line;
}

std::string formatFileRecord(const LogRecord& record) {
  std::time_t t = std::chrono::system_clock::to_time_t(record.time);
  return formatFileRecord(record, localTime(t), utcOffsetText(t));
}

std::string logFileName(const std::tm& localStart, long processId) {
  // A start at 2031-03-05 14:07:09 in process 812 gives 310305_140709_812.log; the process id
  // separates runs started in the same second.
  return formatTime(localStart, "%y%m%d_%H%M%S") + "_" + std::to_string(processId) + ".log";
}

void installFileLog(const std::filesystem::path& directory, long processId) {
  namespace fs = std::filesystem;
  std::error_code ec;
  const fs::path& dir = directory;
  // symlink_status does not follow links, so a link counts as present even when its target is
  // missing.
  if (!fs::exists(fs::symlink_status(dir, ec))) {
    if (!platform::createDirectory(dir, ec) && ec) {
      throw std::runtime_error("Cannot create the log folder " + dir.u8string() + ": " +
                               ec.message());
    }
  }
  // Room for this run's log among the newest ones.
  pruneRunLogs(dir, kKeptLogs - 1);
  std::time_t now = std::time(nullptr);
  fs::path file = dir / logFileName(localTime(now), processId);
  auto stream = std::make_shared<std::ofstream>(platform::fileStreamPath(file),
                                                std::ios::app | std::ios::binary);
  if (!*stream) throw std::runtime_error("Cannot open the log file " + file.u8string());
  // Comes last, so a throw above leaves the previous sink in place. The lambda shares ownership of
  // the stream, which stays open while a copy of the sink exists.
  setLogSink(
      [stream](const LogRecord& record) {
        *stream << formatFileRecord(record);
        // Flushed after each record, so that earlier records are not left in the stream's buffer
        // if the process crashes.
        stream->flush();
      },
      LogLevel::Info);
}

// Turns a std::exception from the setup into a message for the user and a false result, with
// logging left on the earlier sink.
bool startFileLog(const std::filesystem::path& directory, long processId) {
  try {
    installFileLog(directory, processId);
    return true;
  } catch (const std::exception& failure) {
    platform::tellStartFailure(texts::GUI_WindowTitle,
                               std::string("Cannot start the launcher's log: ") + failure.what());
    return false;
  }
}

std::string describeFailure(const std::exception_ptr& failure) {
  std::ostringstream out;
  out << "Traceback (most recent failure last):\n  ";
  appendFailure(out, failure, 0);
  return out.str();
}

}  // namespace fzw
