/*
 * Runs one TLS connection on a non-blocking socket for a test's script. Each handshake, read or
 * write step is tried first; when OpenSSL needs the socket, waitFor polls it together with the
 * server's stop pipe until the deadline. Decrypted bytes collect in buffer_, from which
 * readRequest cuts one whole request at a time and passes it to the record hook. ssl_ doubles as
 * the open flag: close and abort set it to null, after which sending fails and reading can only
 * use what is already buffered.
 */
#include "support/tls_test_connection.h"

#include <openssl/err.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <map>

namespace fzw::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t maxHeadBytes = 64 * 1024;
constexpr std::size_t maxBodyBytes = 64 * 1024 * 1024;
constexpr auto sendLimit = std::chrono::seconds(10);

// Stays at 0 once the deadline has passed, because poll takes a negative time-out as no limit at
// all.
int millisecondsUntil(Clock::time_point deadline) {
  const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
  return static_cast<int>(std::clamp<long long>(left.count(), 0, INT_MAX));
}

std::optional<std::size_t> parseContentLength(const RecordedRequest& request) {
  const std::optional<std::string> value = request.header("Content-Length");
  if (!value) return 0;
  // At most 12 digits keep stoull far from overflow, and the digit check refuses values such as
  // "+5" or "5, 5". A missing field counts as an empty body, an unusable one fails the request.
  if (value->empty() || value->size() > 12 ||
      !std::all_of(value->begin(), value->end(), [](unsigned char c) { return std::isdigit(c); })) {
    return std::nullopt;
  }
  const std::size_t length = std::stoull(*value);
  if (length > maxBodyBytes) return std::nullopt;
  return length;
}

bool hasHeader(const HeaderList& headers, const std::string& name) {
  return findHeader(headers, name).has_value();
}

}  // namespace

TlsTestConnection::TlsTestConnection(SSL* ssl, int socketFd, int index, ServerHooks hooks)
    : ssl_(ssl), socketFd_(socketFd), index_(index), hooks_(std::move(hooks)) {}

TlsTestConnection::~TlsTestConnection() {
  close();
}

bool TlsTestConnection::acceptHandshake(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  while (ssl_) {
    // SSL_get_error also looks at this thread's error queue, so a stale entry must go before each
    // call or it could turn a plain wish to wait into a failure.
    ERR_clear_error();
    const int result = SSL_accept(ssl_);
    if (result == 1) return true;
    const int error = SSL_get_error(ssl_, result);
    const short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                         : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                         : 0;
    if (events == 0 || waitFor(events, deadline) != Wait::Ready) break;
  }
  ERR_clear_error();
  return false;
}

bool TlsTestConnection::serverStopping() const {
  // Nothing is read from the pipe, so the signal stays visible to the other connections that poll
  // it. The time-out of 0 makes this a look without waiting.
  pollfd stop{hooks_.stopFd, POLLIN, 0};
  return hooks_.stopFd >= 0 && ::poll(&stop, 1, 0) > 0;
}

TlsTestConnection::Wait TlsTestConnection::waitFor(short events, Clock::time_point deadline) const {
  for (;;) {
    pollfd fds[2] = {{socketFd_, events, 0}, {hooks_.stopFd, POLLIN, 0}};
    const int ready = ::poll(fds, hooks_.stopFd >= 0 ? 2 : 1, millisecondsUntil(deadline));
    if (ready < 0 && errno == EINTR) continue;
    if (ready < 0) return Wait::Stopped;
    // A stop wins over a ready socket when poll reports both.
    if (hooks_.stopFd >= 0 && fds[1].revents != 0) return Wait::Stopped;
    // Errors and hang-ups count as ready too; the next OpenSSL call then reports them.
    if (fds[0].revents != 0) return Wait::Ready;
    if (Clock::now() >= deadline) return Wait::TimedOut;
  }
}

// Returns after the first successful read, which brings at most 16384 bytes, so callers loop until
// they have enough.
bool TlsTestConnection::fillBuffer(Clock::time_point deadline) {
  char chunk[16384];
  while (ssl_) {
    ERR_clear_error();
    const int count = SSL_read(ssl_, chunk, sizeof chunk);
    if (count > 0) {
      buffer_.append(chunk, static_cast<std::size_t>(count));
      return true;
    }
    const int error = SSL_get_error(ssl_, count);
    // A read can need the socket to be writable, and a write can need it readable, as TLS has
    // messages of its own to exchange. The events therefore follow OpenSSL's answer and not the
    // direction of the call.
    const short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                         : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                         : 0;
    if (events == 0 || waitFor(events, deadline) != Wait::Ready) return false;
  }
  return false;
}

bool TlsTestConnection::bufferUntil(std::size_t size, Clock::time_point deadline) {
  while (buffer_.size() < size) {
    if (!fillBuffer(deadline)) return false;
  }
  return true;
}

std::optional<RecordedRequest> TlsTestConnection::readRequest(std::chrono::milliseconds timeout) {
  const auto deadline = Clock::now() + timeout;
  std::size_t headEnd;
  while ((headEnd = buffer_.find("\r\n\r\n")) == std::string::npos) {
    // What has been read stays in buffer_ after a time-out, so a later call carries on from there.
    if (buffer_.size() > maxHeadBytes || !fillBuffer(deadline)) return std::nullopt;
  }
  std::optional<RecordedRequest> request = parseRequestHead(buffer_.substr(0, headEnd));
  if (!request) return std::nullopt;
  const std::optional<std::size_t> bodyLength = parseContentLength(*request);
  if (!bodyLength) return std::nullopt;
  const std::size_t bodyStart = headEnd + 4;
  // With the head ending at 100 and a Content-Length of 20, the body starts at 104 and the buffer
  // must hold 124 bytes. Those are erased below; what follows them belongs to the next request.
  if (!bufferUntil(bodyStart + *bodyLength, deadline)) return std::nullopt;
  request->body = buffer_.substr(bodyStart, *bodyLength);
  request->raw = buffer_.substr(0, bodyStart + *bodyLength);
  buffer_.erase(0, bodyStart + *bodyLength);
  // Recorded before the caller gets the request, so a client that receives an answer to it can
  // count on finding it recorded.
  if (hooks_.record) hooks_.record(*request);
  return request;
}

bool TlsTestConnection::send(std::string_view bytes) {
  // One deadline spans all pieces; progress does not extend it.
  const auto deadline = Clock::now() + sendLimit;
  std::size_t sent = 0;
  while (ssl_ && sent < bytes.size()) {
    ERR_clear_error();
    // SSL_write takes an int length, so a piece is at most 1 MiB. After a wait sent has not moved,
    // and the same bytes are offered again, as OpenSSL requires.
    const int chunk = static_cast<int>(std::min<std::size_t>(bytes.size() - sent, 1 << 20));
    const int count = SSL_write(ssl_, bytes.data() + sent, chunk);
    if (count > 0) {
      sent += static_cast<std::size_t>(count);
      continue;
    }
    const int error = SSL_get_error(ssl_, count);
    const short events = error == SSL_ERROR_WANT_READ    ? POLLIN
                         : error == SSL_ERROR_WANT_WRITE ? POLLOUT
                                                         : 0;
    if (events == 0 || waitFor(events, deadline) != Wait::Ready) return false;
  }
  return ssl_ != nullptr;
}

bool TlsTestConnection::sendResponse(int status, const HeaderList& headers, std::string_view body) {
  std::string head = "HTTP/1.1 " + std::to_string(status) + " " + reasonPhrase(status) + "\r\n";
  for (const auto& [name, value] : headers) head += name + ": " + value + "\r\n";
  // A length given by the caller stands even when it differs from the body, so a script can
  // announce more than it sends.
  if (!hasHeader(headers, "Content-Length") && !hasHeader(headers, "Transfer-Encoding")) {
    head += "Content-Length: " + std::to_string(body.size()) + "\r\n";
  }
  head += "\r\n";
  return send(head + std::string(body));
}

bool TlsTestConnection::stall(std::chrono::milliseconds duration) {
  pollfd stop{hooks_.stopFd, POLLIN, 0};
  const auto deadline = Clock::now() + duration;
  while (Clock::now() < deadline) {
    // Without a stop pipe poll gets no descriptors and sleeps until the deadline.
    const int ready = ::poll(&stop, hooks_.stopFd >= 0 ? 1 : 0, millisecondsUntil(deadline));
    if (ready > 0) return false;
  }
  return true;
}

void TlsTestConnection::close() {
  if (!ssl_) return;
  ERR_clear_error();
  // Sends close_notify (after a completed handshake only); the peer's answer is not awaited.
  if (SSL_is_init_finished(ssl_)) SSL_shutdown(ssl_);
  ERR_clear_error();
  // SSL_free leaves a socket given through SSL_set_fd open, so the steps below still have a valid
  // descriptor.
  SSL_free(ssl_);
  ssl_ = nullptr;
  // Closing a socket with unread bytes makes the kernel send a reset, which can destroy the
  // reply still on its way to the peer. So stop sending, read what the peer still sends for a
  // moment, and only then close.
  ::shutdown(socketFd_, SHUT_WR);
  const auto lingerEnd = Clock::now() + std::chrono::seconds(1);
  char discard[16384];
  pollfd fd{socketFd_, POLLIN, 0};
  // Ends after 50 ms of silence, at the peer's end of stream, on a server shutdown, or after about
  // a second in all.
  while (Clock::now() < lingerEnd && !serverStopping()) {
    if (::poll(&fd, 1, 50) <= 0) break;
    if (::recv(socketFd_, discard, sizeof discard, MSG_DONTWAIT) <= 0) break;
  }
  ::close(socketFd_);
  socketFd_ = -1;
}

void TlsTestConnection::abort() {
  if (!ssl_) return;
  SSL_free(ssl_);
  ssl_ = nullptr;
  // Linger switched on with zero seconds makes close drop unsent data and send a reset in place of
  // the normal end of stream.
  linger reset{1, 0};
  ::setsockopt(socketFd_, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  ::close(socketFd_);
  socketFd_ = -1;
}

std::string TlsTestConnection::reasonPhrase(int status) {
  static const std::map<int, std::string> phrases = {
      {200, "OK"},
      {201, "Created"},
      {204, "No Content"},
      {206, "Partial Content"},
      {301, "Moved Permanently"},
      {302, "Found"},
      {303, "See Other"},
      {304, "Not Modified"},
      {307, "Temporary Redirect"},
      {308, "Permanent Redirect"},
      {400, "Bad Request"},
      {401, "Unauthorized"},
      {403, "Forbidden"},
      {404, "Not Found"},
      {405, "Method Not Allowed"},
      {429, "Too Many Requests"},
      {500, "Internal Server Error"},
      {502, "Bad Gateway"},
      {503, "Service Unavailable"},
      {504, "Gateway Timeout"},
  };
  const auto found = phrases.find(status);
  // A code outside the table still gives a complete status line, such as "HTTP/1.1 418 Status".
  return found == phrases.end() ? "Status" : found->second;
}

}  // namespace fzw::test
