/*
 * Turns the text of an HTTP/1.x request head into a RecordedRequest and looks up its header
 * fields. parseRequestHead splits the head at CRLF, takes the first line as the request line and
 * each further line as one field, and returns nothing at the first line that does not fit. Lookups
 * go through findHeader, so they share one rule for case. The body and raw members stay empty here
 * and are filled by the code that reads the connection.
 */
#include "support/recorded_request.h"

#include <algorithm>
#include <cctype>

namespace fzw::test {

namespace {

bool equalsIgnoringCase(const std::string& a, const std::string& b) {
  return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
           return std::tolower(static_cast<unsigned char>(x)) ==
                  std::tolower(static_cast<unsigned char>(y));
         });
}

std::string trimmed(const std::string& text) {
  const auto first = text.find_first_not_of(" \t");
  if (first == std::string::npos) return {};
  const auto last = text.find_last_not_of(" \t");
  return text.substr(first, last - first + 1);
}

// "A\r\nB" gives {"A", "B"}. A head that ends in CRLF gives a last empty line, which
// parseRequestHead refuses for want of a colon.
std::vector<std::string> splitLines(const std::string& head) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start <= head.size()) {
    const auto end = head.find("\r\n", start);
    if (end == std::string::npos) {
      lines.push_back(head.substr(start));
      break;
    }
    lines.push_back(head.substr(start, end - start));
    start = end + 2;
  }
  return lines;
}

bool parseRequestLine(const std::string& line, RecordedRequest& request) {
  const auto firstSpace = line.find(' ');
  const auto lastSpace = line.rfind(' ');
  // Equal positions mean a single space, so no target stands between method and version.
  if (firstSpace == std::string::npos || firstSpace == lastSpace) return false;
  request.method = line.substr(0, firstSpace);
  request.target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
  request.version = line.substr(lastSpace + 1);
  return !request.method.empty() && !request.target.empty() &&
         request.version.rfind("HTTP/1.", 0) == 0;
}

}  // namespace

std::optional<std::string> findHeader(const HeaderList& headers, const std::string& name) {
  for (const auto& [fieldName, value] : headers) {
    if (equalsIgnoringCase(fieldName, name)) return value;
  }
  return std::nullopt;
}

std::optional<std::string> RecordedRequest::header(const std::string& name) const {
  return findHeader(headers, name);
}

std::string RecordedRequest::path() const {
  return target.substr(0, target.find('?'));
}

std::optional<RecordedRequest> parseRequestHead(const std::string& head) {
  const std::vector<std::string> lines = splitLines(head);
  RecordedRequest request;
  if (lines.empty() || !parseRequestLine(lines.front(), request)) return std::nullopt;
  for (std::size_t i = 1; i < lines.size(); ++i) {
    const auto colon = lines[i].find(':');
    if (colon == std::string::npos || colon == 0) return std::nullopt;
    request.headers.emplace_back(lines[i].substr(0, colon), trimmed(lines[i].substr(colon + 1)));
  }
  return request;
}

}  // namespace fzw::test
