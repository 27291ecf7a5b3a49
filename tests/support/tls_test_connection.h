#pragma once

#include <openssl/ssl.h>

#include <chrono>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "support/recorded_request.h"

namespace fzw::test {

// One accepted TLS connection of a TlsTestServer, handed to a test's handler after the
// handshake. The handler scripts it: read requests, answer byte by byte, stall, close, or
// answer nothing at all. Every wait ends early when the server shuts down, so a handler never
// holds up the server's destructor. The server closes the connection when the handler returns.
class TlsTestConnection {
 public:
  // What the connection needs of its server: where requests go and the shutdown signal.
  struct ServerHooks {
    std::function<void(const RecordedRequest&)> record;
    int stopFd = -1;  // readable once the server shuts down
  };

  TlsTestConnection(SSL* ssl, int socketFd, int index, ServerHooks hooks);
  ~TlsTestConnection();
  TlsTestConnection(const TlsTestConnection&) = delete;
  TlsTestConnection& operator=(const TlsTestConnection&) = delete;

  // Runs the server side of the TLS handshake; the server calls it before the handler runs.
  bool acceptHandshake(std::chrono::milliseconds timeout);

  // Reads one request: request line, header fields, and a body of Content-Length bytes. Bytes
  // of a following request stay buffered for the next call (keep-alive, pipelining). Returns
  // nothing when the peer closes, the head is malformed or larger than 64 KiB, or `timeout`
  // passes; the connection is still usable for sending after a time-out. Chunked request
  // bodies are not decoded (the launcher's clients always send a Content-Length).
  std::optional<RecordedRequest> readRequest(
      std::chrono::milliseconds timeout = std::chrono::seconds(10));

  // Sends bytes as they stand. False when the peer is gone or does not read for 10 s.
  bool send(std::string_view bytes);

  // Sends "HTTP/1.1 <status> <reason>", the header fields in order, and the body. A
  // Content-Length field is added unless `headers` has one or a Transfer-Encoding.
  bool sendResponse(int status, const HeaderList& headers = {}, std::string_view body = {});

  // Waits for `duration` without reading or writing. False when cut short by the server's
  // shutdown.
  bool stall(std::chrono::milliseconds duration);

  // Ends the TLS session (close_notify) and closes the socket. Idempotent.
  void close();

  // Closes the socket without close_notify, so the peer sees the connection reset or cut.
  void abort();

  bool isOpen() const { return ssl_ != nullptr; }
  // The number of this connection on its server, counting from 1 in the order of acceptance.
  int index() const { return index_; }
  bool serverStopping() const;

  static std::string reasonPhrase(int status);

 private:
  enum class Wait { Ready, TimedOut, Stopped };
  Wait waitFor(short events, std::chrono::steady_clock::time_point deadline) const;
  // Reads more decrypted bytes into the buffer; false on close, error, time-out or shutdown.
  bool fillBuffer(std::chrono::steady_clock::time_point deadline);
  bool bufferUntil(std::size_t size, std::chrono::steady_clock::time_point deadline);

  SSL* ssl_;
  int socketFd_;
  int index_;
  ServerHooks hooks_;
  std::string buffer_;
};

}  // namespace fzw::test
