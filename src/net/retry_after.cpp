#include "net/retry_after.h"

#include <curl/curl.h>

#include <limits>

namespace fzw {

namespace {

// Far beyond any wait a caller accepts; keeps the count from overflowing.
constexpr std::chrono::seconds::rep kLongestWait =
    std::chrono::seconds(std::chrono::hours(24 * 365)).count();

std::optional<std::chrono::seconds> parseSeconds(const std::string& value) {
  std::chrono::seconds::rep seconds = 0;
  for (const char c : value) {
    if (c < '0' || c > '9') return std::nullopt;
    seconds = std::min<std::chrono::seconds::rep>(kLongestWait, seconds * 10 + (c - '0'));
  }
  return std::chrono::seconds(seconds);
}

}  // namespace

std::optional<std::chrono::seconds> parseRetryAfter(const std::string& value,
                                                    std::chrono::system_clock::time_point now) {
  if (value.empty()) return std::nullopt;
  if (value.find_first_not_of("0123456789") == std::string::npos) return parseSeconds(value);
  // The three date forms HTTP allows (IMF-fixdate, RFC 850, asctime); libcurl reads them all.
  const time_t date = curl_getdate(value.c_str(), nullptr);
  if (date == -1) return std::nullopt;
  const auto wait = std::chrono::duration_cast<std::chrono::seconds>(
      std::chrono::system_clock::from_time_t(date) - now);
  if (wait.count() <= 0) return std::chrono::seconds(0);
  return std::chrono::seconds(std::min(wait.count(), kLongestWait));
}

}  // namespace fzw
