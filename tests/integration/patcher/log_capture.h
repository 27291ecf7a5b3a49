#pragma once

#include <algorithm>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "core/log.h"

namespace fzw::test {

// Collects every log record of INFO and above while it lives, from any thread.
class LogCapture {
 public:
  LogCapture() : previousThreshold_(logThreshold()) {
    previous_ = setLogSink(
        [this](const LogRecord& record) {
          std::lock_guard<std::mutex> lock(mutex_);
          records_.push_back(record);
        },
        LogLevel::Info);
  }
  ~LogCapture() { setLogSink(previous_, previousThreshold_); }
  LogCapture(const LogCapture&) = delete;
  LogCapture& operator=(const LogCapture&) = delete;

  std::vector<LogRecord> records() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return records_;
  }

  // The messages of one log, in order.
  std::vector<std::string> messages(const std::string& logName) const {
    std::vector<std::string> found;
    for (const LogRecord& record : records()) {
      if (record.name == logName) found.push_back(record.message);
    }
    return found;
  }

  std::vector<LogRecord> atLevel(LogLevel level) const {
    std::vector<LogRecord> found;
    for (const LogRecord& record : records()) {
      if (record.level == level) found.push_back(record);
    }
    return found;
  }

  // Whether a record (at `level`, when one is given) holds `text` in its message or its trace.
  bool mentions(const std::string& text, std::optional<LogLevel> level = std::nullopt) const {
    const auto all = records();
    return std::any_of(all.begin(), all.end(), [&](const LogRecord& record) {
      return (!level || record.level == *level) &&
             (record.message + record.trace).find(text) != std::string::npos;
    });
  }

  bool contains(LogLevel level, const std::string& logName, const std::string& message) const {
    const auto all = records();
    return std::any_of(all.begin(), all.end(), [&](const LogRecord& record) {
      return record.level == level && record.name == logName && record.message == message;
    });
  }

 private:
  mutable std::mutex mutex_;
  std::vector<LogRecord> records_;
  LogSink previous_;
  LogLevel previousThreshold_;
};

}  // namespace fzw::test
