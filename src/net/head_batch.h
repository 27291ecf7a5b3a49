#pragma once

#include <chrono>
#include <cstddef>
#include <exception>
#include <optional>
#include <string>
#include <vector>

#include "net/head_name_feed.h"
#include "net/transfer_watch.h"

namespace fzw {

struct HeadBatchOptions {
  std::string userAgent;
  // The same wait limit and minimum rate as the run's transfers, and a deadline for each whole
  // request: a reply's head is small, so a mirror that sends it a line at a time, slowly enough
  // to pass the wait limit, is stalling the pass.
  TransferLimits limits{std::chrono::seconds(20), HttpMinimumRate(), std::chrono::seconds(120)};
  // Requests in flight per mirror that multiplexes (HTTP/2 streams on one connection): nginx's
  // default limit of concurrent streams, which the server's SETTINGS lower where it allows
  // fewer. The pass's time is the requests over this, times the round trip.
  std::size_t streamsPerMirror = 128;
  // Kept-alive connections per mirror that speaks HTTP/1.1 only; one request on each.
  std::size_t connectionsPerMirror = 12;
  // Offer HTTP/2 (ALPN) on https; when false every mirror is spoken to in HTTP/1.1.
  bool allowHttp2 = true;
  // Loops the mirrors are dealt out to, each on its own thread (the calling thread runs the
  // first) with its own connections: libcurl's work for each request in flight (per turn of a
  // loop, for every transfer in it) then grows with one mirror's streams, not with all of them,
  // and the mirrors' replies are taken in parallel.
  std::size_t loops = 2;
};

// One mirror's reply to the HEAD request for one name.
struct HeadAnswer {
  std::string url;
  long status = 0;
  std::optional<std::string> contentLength;
  // Kept for the answers that say the mirror is busy (429, 503): when to ask again.
  std::optional<std::string> retryAfter;
  // Only a 2xx reply is about the file; any other status (a 404 page of a mirror that has not
  // got the file yet) says nothing of its size.
  bool isSuccess() const { return status >= 200 && status < 300; }
};

// The first transport failure of a mirror. The mirror is asked nothing more after it.
struct HeadMirrorFailure {
  std::size_t mirror;          // position in the mirror list
  std::size_t name;            // position of the name whose request failed
  std::exception_ptr failure;  // a TransportError
};

struct HeadBatchResult {
  // answers[name][mirror]: the reply, when that mirror answered the request for that name.
  std::vector<std::vector<std::optional<HeadAnswer>>> answers;
  // At most one per mirror, in the order they happened.
  std::vector<HeadMirrorFailure> failures;

  // The failure of `mirror` when it was the request for `name` that failed it.
  const HeadMirrorFailure* failureAt(std::size_t mirror, std::size_t name) const;
};

// Asks every mirror for every name with HEAD, many requests in flight: streams on one
// connection where a mirror offers HTTP/2, otherwise a few kept-alive HTTP/1.1 connections per
// mirror (a connection the server closes is replaced by a new one). Its handles are prepared
// like HttpClient's (prepareMirrorHandle): https and http only, certificates verified, the user
// agent on every request, redirects not followed, any status a reply, the same wait limit and
// minimum rate; besides, each request has a deadline. A request that trips a limit fails its
// mirror.
//
// A request whose connection ends under it (the server closed it, or went away on HTTP/2) is
// asked again on a new connection, up to three times in all. A mirror whose request fails for
// good (no connection, time-out, a reset stream, or a connection that keeps ending) is failed
// once: its requests still in flight are dropped and the names not yet answered by it are not
// asked there. A mirror that answers that it is busy (429, 503) is asked no further name either,
// but its requests in flight end as they will. Answers it gave before stay in the result. Runs on
// the calling thread and, with several mirrors, on up to `loops - 1` threads of its own that end
// before it returns.
class HeadBatch {
 public:
  explicit HeadBatch(HeadBatchOptions options);

  HeadBatchResult run(const std::vector<std::string>& mirrors,
                      const std::vector<std::string>& names) const;
  // Asks for each name as soon as `feed` has it, in the order added, and returns once the feed
  // is closed and every name in it has been asked (answers and failures are by feed position).
  // The names that come while requests are in flight go out on the loops' next turn, with them.
  HeadBatchResult run(const std::vector<std::string>& mirrors, HeadNameFeed& feed) const;

 private:
  HeadBatchOptions options_;
};

}  // namespace fzw
