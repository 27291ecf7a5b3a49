/*
 * Formats requests and notes as single lines and writes them, one at a time, to a shared stream.
 */
#include "request_log.h"

#include <httplib.h>

#include <ctime>
#include <iomanip>
#include <sstream>

namespace fzw::devserver {

namespace {

std::string timestamp() {
  const auto now = std::chrono::system_clock::now();
  const std::time_t seconds = std::chrono::system_clock::to_time_t(now);
  // Taken from the same clock reading as the seconds, so the two belong together; 7 ms prints as
  // .007.
  const auto millis =
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() % 1000;
  std::tm local{};
  localtime_r(&seconds, &local);
  std::ostringstream text;
  text << std::put_time(&local, "%H:%M:%S") << '.' << std::setw(3) << std::setfill('0') << millis;
  return text.str();
}

std::string bodySize(const httplib::Response& response) {
  // A streamed response has an empty body, so its header is the better source for the size.
  if (response.has_header("Content-Length")) return response.get_header_value("Content-Length");
  return std::to_string(response.body.size());
}

}  // namespace

// Keeps a reference to the stream, which must outlive the log.
RequestLog::RequestLog(std::ostream& out, bool enabled) : out_(out), enabled_(enabled) {}

void RequestLog::request(const httplib::Request& request, const httplib::Response& response,
                         std::optional<std::chrono::milliseconds> took) {
  std::ostringstream line;
  line << request.remote_addr << ' ' << request.method << ' ' << request.path << " -> "
       << response.status << " (" << bodySize(response) << " bytes";
  if (took) line << ", " << took->count() << " ms";
  line << ')';
  write(line.str());
}

void RequestLog::note(const std::string& line) {
  write("  " + line);
}

void RequestLog::write(const std::string& line) {
  if (!enabled_) return;
  // Taken before the time is read, so lines from several threads neither mix nor swap order
  // between stamping and writing.
  std::lock_guard<std::mutex> guard(lock_);
  out_ << '[' << timestamp() << "] " << line << std::endl;
}

}  // namespace fzw::devserver
