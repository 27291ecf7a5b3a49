#pragma once

#include <algorithm>
#include <mutex>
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
