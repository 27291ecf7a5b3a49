#include "core/log_folder.h"

#include <algorithm>
#include <cctype>
#include <tuple>
#include <vector>

#include "platform/file_system.h"

namespace fzw {

namespace {

namespace fs = std::filesystem;

bool allDigits(const std::string& text, std::size_t from, std::size_t count) {
  if (from + count > text.size()) return false;
  return std::all_of(text.begin() + static_cast<std::ptrdiff_t>(from),
                     text.begin() + static_cast<std::ptrdiff_t>(from + count),
                     [](unsigned char c) { return std::isdigit(c) != 0; });
}

struct RunLog {
  fs::file_time_type written;
  fs::path path;
};

}  // namespace

bool isRunLogName(const std::string& name) {
  // "yymmdd_HHMMSS_" then the process id, then ".log".
  constexpr std::size_t kStampLength = 14;
  const std::string suffix = ".log";
  if (name.size() <= kStampLength + suffix.size()) return false;
  if (name.compare(name.size() - suffix.size(), suffix.size(), suffix) != 0) return false;
  return allDigits(name, 0, 6) && name[6] == '_' && allDigits(name, 7, 6) && name[13] == '_' &&
         allDigits(name, kStampLength, name.size() - suffix.size() - kStampLength);
}

void pruneRunLogs(const fs::path& directory, std::size_t keep) {
  std::vector<RunLog> logs;
  std::error_code error;
  for (const fs::path& entry : platform::directoryEntries(directory, error)) {
    std::error_code ignored;
    if (!isRunLogName(entry.filename().string()) || !platform::isRegularFile(entry, ignored)) {
      continue;
    }
    const fs::file_time_type written = platform::lastWriteTime(entry, ignored);
    if (!ignored) logs.push_back({written, entry});
  }
  if (logs.size() <= keep) return;
  // A clock set back makes the name order wrong, and two runs in one second have one stamp:
  // the time of the last write decides, the name only between equals.
  std::sort(logs.begin(), logs.end(), [](const RunLog& a, const RunLog& b) {
    return std::tie(a.written, a.path) < std::tie(b.written, b.path);
  });
  for (std::size_t index = 0; index + keep < logs.size(); ++index) {
    std::error_code ignored;
    platform::removeFile(logs[index].path, ignored);
  }
}

}  // namespace fzw
