#pragma once

#include <stdexcept>
#include <string>

namespace fzw {

// The one failure of the HTTP clients: connection, time-out and transfer failures. A reply of
// any status is a reply, never a TransportError.
class TransportError : public std::runtime_error {
 public:
  TransportError(const std::string& url, const std::string& what)
      : std::runtime_error(what + " (" + url + ")"), url_(url) {}
  const std::string& url() const { return url_; }

 private:
  std::string url_;
};

}  // namespace fzw
