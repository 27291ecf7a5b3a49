#pragma once

#include <chrono>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "core/settings.h"

namespace fzw {

// Header lines in the order they are sent: name and value.
using HttpHeaders = std::vector<std::pair<std::string, std::string>>;

// What the account server answered to one POST.
struct LoginReply {
  // False when the server closed the connection without a reply, or its first line was not an
  // HTTP status line. Nothing else below is then meaningful.
  bool hasStatusLine = false;
  long status = 0;
  std::string body;
  // False when the transfer broke (or stalled, or grew too large) after the status line.
  bool bodyComplete = false;
};

struct LoginTimeLimits {
  // Reaching the server, TLS handshake included.
  std::chrono::milliseconds connect{std::chrono::seconds(20)};
  // Longest time without a single byte from the server once the request is out.
  std::chrono::milliseconds stall{std::chrono::seconds(30)};
  // The whole exchange.
  std::chrono::milliseconds total{std::chrono::seconds(60)};
};

// One HTTPS exchange with the account server: a new connection, one HTTP/1.1 form POST and its
// reply, with the system's certificate and host-name verification. The request carries exactly
// the given headers plus Host, Accept-Encoding: identity and Content-Length, nothing else.
class LoginConnection {
 public:
  explicit LoginConnection(HostPort server, LoginTimeLimits limits = {});
  ~LoginConnection();
  LoginConnection(const LoginConnection&) = delete;
  LoginConnection& operator=(const LoginConnection&) = delete;

  // Sends the POST and waits for the reply, which `reply()` then holds. A reply without a valid
  // status line is a reply too. Throws TransportError when the server cannot be reached, the
  // secure connection cannot be set up, or the exchange fails or times out before a status line.
  void post(const std::string& path, const HttpHeaders& headers, const std::string& body);

  // The reply of the last `post`; throws std::logic_error before one or after `close()`.
  const LoginReply& reply() const;

  // Releases the connection and its reply. Safe to call more than once.
  void close();
  bool isOpen() const { return open_; }

  // "host" or "host:port" as the Host header names the server (the port only when not 443).
  static std::string hostHeaderValue(const HostPort& server);

 private:
  HostPort server_;
  LoginTimeLimits limits_;
  bool open_ = true;
  std::unique_ptr<LoginReply> reply_;
};

}  // namespace fzw
