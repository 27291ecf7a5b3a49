/*
 * Picks two header values out of one reply's head as libcurl hands it over a line at a time: each
 * line first counts as received data for the request's watch, then a status line clears the kept
 * values and a matching header fills them.
 */
#include "net/head_request.h"

#include <cctype>
#include <string_view>

namespace fzw {

namespace {

// Only the text is folded, so the prefix must already be lower case.
bool startsWithNoCase(std::string_view text, std::string_view prefix) {
  if (text.size() < prefix.size()) return false;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(text[i])) != static_cast<unsigned char>(prefix[i]))
      return false;
  }
  return true;
}

std::string_view trimmed(std::string_view text) {
  const auto blank = [](unsigned char c) { return std::isspace(c) != 0; };
  while (!text.empty() && blank(text.front())) text.remove_prefix(1);
  while (!text.empty() && blank(text.back())) text.remove_suffix(1);
  return text;
}

}  // namespace

size_t HeadRequest::takeHeader(char* data, size_t size, size_t count, void* user) {
  auto* request = static_cast<HeadRequest*>(user);
  request->watch.received(size * count);
  const std::string_view line(data, size * count);
  constexpr std::string_view kContentLength = "content-length:";
  constexpr std::string_view kRetryAfter = "retry-after:";
  if (line.substr(0, 5) == "HTTP/") {
    // A new response begins (after an interim 1xx).
    request->contentLength.reset();
    request->retryAfter.reset();
  } else if (startsWithNoCase(line, kContentLength) && !request->contentLength) {
    // The first of repeated headers wins; "Content-Length: 42" with its line end is kept as "42".
    request->contentLength = std::string(trimmed(line.substr(kContentLength.size())));
  } else if (startsWithNoCase(line, kRetryAfter) && !request->retryAfter) {
    request->retryAfter = std::string(trimmed(line.substr(kRetryAfter.size())));
  }
  return size * count;
}

// A count short of the full size would make libcurl fail the transfer.
size_t HeadRequest::ignoreBody(char*, size_t size, size_t count, void*) {
  return size * count;
}

}  // namespace fzw
