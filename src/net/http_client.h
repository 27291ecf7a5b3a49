#pragma once

#include <chrono>
#include <cstddef>
#include <functional>
#include <memory>
#include <string>

#include "net/http_reply.h"

namespace fzw {

// The patch run's HTTP client, shared by the launcher thread and every worker.
//
// HTTP/1.1 only, https and http only, certificates verified, every request with the
// "user-agent" header. Redirects are not followed. The wait limit applies to each wait, not to
// a whole transfer: connecting (TLS handshake included), and every stretch without a received
// byte, checked about once a second. Connections are kept open and reused: each transfer borrows an
// idle handle, and a handle keeps its own connections, so a worker that keeps asking one mirror
// keeps using one connection. DNS answers and TLS sessions are shared by all handles.
//
// Any status is a reply. A failure to connect, a time-out, or a broken transfer (such as a
// body that ends before its Content-Length) throws TransportError. A failure thrown by the
// chunk handler of a streamed GET ends the transfer and comes out unchanged.
class HttpClient {
 public:
  using ChunkHandler = std::function<void(const char* data, std::size_t size)>;

  explicit HttpClient(std::string userAgent,
                      std::chrono::milliseconds waitLimit = std::chrono::seconds(20));
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpReply head(const std::string& url);
  HttpReply get(const std::string& url);
  // Hands each piece of the body to `onChunk` as it arrives; the reply's body stays empty.
  HttpReply getStreamed(const std::string& url, const ChunkHandler& onChunk);

  // Closes every connection. Later requests throw TransportError.
  void close();
  // Safe from any thread, also while transfers run: every transfer under way ends with
  // TransportError at its next callback (within about a second, also while nothing arrives),
  // and later requests throw it at once. No further piece reaches a chunk handler.
  void abort();

  // Resolves `reference` against the absolute address `base` (RFC 3986), so that a base
  // ending in "/" acts as a directory. Throws std::invalid_argument for an unusable address.
  static std::string resolve(const std::string& base, const std::string& reference);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fzw
