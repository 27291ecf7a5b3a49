#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fzw::test {

// Header fields in the order they arrived, names spelled as the peer sent them.
using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The value of the first field named `name` (compared without regard to case).
std::optional<std::string> findHeader(const HeaderList& headers, const std::string& name);

// One HTTP/1.1 request as a test server received it.
struct RecordedRequest {
  std::string method;
  std::string target;   // as sent: path and query
  std::string version;  // "HTTP/1.1"
  HeaderList headers;
  std::string body;  // Content-Length bytes after the head
  std::string raw;   // every byte of the request, head and body, exactly as received

  // The value of the first field named `name` (compared without regard to case).
  std::optional<std::string> header(const std::string& name) const;
  // The target without its query.
  std::string path() const;
};

// Parses a request head (request line and header fields, up to and without the blank line).
// Returns nothing when the head is not a well-formed HTTP/1.x request.
std::optional<RecordedRequest> parseRequestHead(const std::string& head);

}  // namespace fzw::test
