#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <string>

#include "net/http_reply.h"
#include "net/transfer_watch.h"

namespace fzw {

// What a streamed GET asks for besides the address.
struct HttpStreamOptions {
  // When above 0, asks for the body from this byte on ("Range: bytes=N-"). The server may
  // ignore it; `onResponse` sees what it answered.
  std::uint64_t rangeStart = 0;
  // Called once with the status and headers of the final response, before the first body
  // byte, or after the transfer when the body was empty. A failure it throws ends the
  // transfer and comes out unchanged.
  std::function<void(const HttpReply& head)> onResponse;
};

// The patch run's HTTP client, shared by the launcher thread and every worker.
//
// HTTP/1.1, or HTTP/2 where the client offers it (see the constructor); https and http only,
// certificates verified, every request with the "user-agent" header. Redirects are not followed.
// The wait limit applies to each wait, not to a whole transfer: connecting (TLS handshake
// included), and every stretch without a received byte, checked about once a second. Connections
// are kept open and reused: each transfer borrows an idle handle, and a handle keeps its own
// connections, so a worker that keeps asking one mirror keeps using one connection. DNS answers and
// TLS sessions are shared by all handles.
//
// A transfer that keeps trickling also counts as stalled: when fewer than
// `minimumRate.bytesPerSecond` times the window's length arrive (head and body) within one window
// of `minimumRate.window`, counted from the reply's first byte, the transfer ends as a time-out.
// Time spent in the caller's chunk handler (writing, decoding) counts neither as a wait nor toward
// the rate, unless the handler says otherwise through checkTransfer().
//
// Any status is a reply. A failure to connect, a time-out, or a broken transfer (such as a
// body that ends before its Content-Length) throws TransportError. A failure thrown by the
// chunk handler of a streamed GET ends the transfer and comes out unchanged.
class HttpClient {
 public:
  using ChunkHandler = std::function<void(const char* data, std::size_t size)>;
  using ResponseHandler = std::function<void(const HttpReply& head)>;

  static constexpr std::uint64_t kUnlimited = std::numeric_limits<std::uint64_t>::max();

  using MinimumRate = HttpMinimumRate;
  using StreamOptions = HttpStreamOptions;

  // `offerHttp2`: offer HTTP/2 (ALPN) on https, one stream at a time on each handle's connection;
  // otherwise every request is HTTP/1.1.
  explicit HttpClient(std::string userAgent,
                      std::chrono::milliseconds waitLimit = std::chrono::seconds(20),
                      MinimumRate minimumRate = MinimumRate(), bool offerHttp2 = false);
  ~HttpClient();
  HttpClient(const HttpClient&) = delete;
  HttpClient& operator=(const HttpClient&) = delete;

  HttpReply head(const std::string& url);
  // A body longer than `maxBodyBytes` ends the transfer with TransportError.
  HttpReply get(const std::string& url, std::uint64_t maxBodyBytes = kUnlimited);
  // Hands each piece of the body to `onChunk` as it arrives; the reply's body stays empty.
  HttpReply getStreamed(const std::string& url, const ChunkHandler& onChunk,
                        const StreamOptions& options = StreamOptions());

  // Closes every connection. Later requests throw TransportError.
  void close();
  // Safe from any thread, also while transfers run: every transfer under way ends with
  // TransportError at its next callback (within about a second, also while nothing arrives),
  // and later requests throw it at once. No further piece reaches a chunk handler.
  void abort();

  // For a chunk handler that may work long on what it was given (decoding it): called now and
  // then from inside the handler with a count that grows whenever the work gets somewhere
  // (bytes of output). From the first call on, the handler's time counts for the transfer's
  // watch as time spent waiting on the server, except the stretches between two calls that
  // ended in progress: work that gets nowhere fails the transfer at the watch's limits (the
  // wait limit, the minimum rate) as a server that stalls would, and so does an aborted
  // client. Then it throws TransportError. Does nothing outside a chunk handler.
  static void checkTransfer(std::uint64_t progress);

  // Resolves `reference` against the absolute address `base` (RFC 3986), so that a base
  // ending in "/" acts as a directory. Throws std::invalid_argument for an unusable address.
  static std::string resolve(const std::string& base, const std::string& reference);

 private:
  class Impl;
  std::unique_ptr<Impl> impl_;
};

}  // namespace fzw
