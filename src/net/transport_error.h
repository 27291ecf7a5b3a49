#pragma once

#include <stdexcept>
#include <string>

namespace fzw {

// The one failure of the HTTP clients: connection, time-out and transfer failures. A reply of
// any status is a reply, never a TransportError; the patch run raises one of its own (Refused,
// Busy) for a reply that is not the file it asked for.
class TransportError : public std::runtime_error {
 public:
  // What the failure says of the server, which decides what the patch run blames.
  enum class Reach {
    // The request got as far as the server: a cut or stalled transfer, a body past its bound.
    Reached,
    // No connection was ever made: no such name, refused, no TLS agreement, no answer in time.
    Unreachable,
    // The server answered with something that is not the file (an error status).
    Refused,
    // The server answered that it is too busy now (429, 503).
    Busy,
  };

  TransportError(const std::string& url, const std::string& what, Reach reach = Reach::Reached)
      : std::runtime_error(what + " (" + url + ")"), url_(url), reach_(reach) {}
  const std::string& url() const { return url_; }
  Reach reach() const { return reach_; }
  // Whether the failure says the server itself cannot be reached, rather than that this one
  // request went wrong.
  bool unreachable() const { return reach_ == Reach::Unreachable; }

 private:
  std::string url_;
  Reach reach_;
};

}  // namespace fzw
