#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "support/tls_test_server.h"

namespace fzw::test {

// How a RangeMirror answers a GET that asks for a range ("Range: bytes=N-").
enum class RangeAnswer {
  Honour,             // 206 with the rest of the body and its Content-Range
  Ignore,             // 200 with the whole body, as a server without range support does
  WrongContentRange,  // 206 with the rest of the body, announced as starting one byte later
};

// What a RangeMirror does with one file. The default serves it faithfully.
struct RangeMirrorRule {
  // Cuts the connection once the body has been sent up to this offset of the whole file.
  std::optional<std::uint64_t> cutAt;
  RangeAnswer range = RangeAnswer::Honour;
  // Above 0: sends the body one byte per interval.
  std::chrono::milliseconds drip{0};
  // Bytes sent after the real body in a GET, copies of the file (counted in its Content-Length;
  // HEAD keeps the real size), as an endless body would look until its bound.
  std::uint64_t extraBytes = 0;
  // When set, every request for the file, HEAD and GET, gets this status and a short error page
  // (a mirror that has not received the file yet, or one that errs).
  std::optional<int> status{};
  // When set, a GET that asks for a range gets this status and an error page (a busy mirror).
  std::optional<int> rangeStatus{};
  // Error pages go out chunked, without a Content-Length.
  bool chunkedErrorPage = false;
  // The first `busyAnswers` GET requests for the file get `busyStatus` (a busy mirror), with a
  // Retry-After header of `retryAfter` when it is set.
  int busyAnswers = 0;
  int busyStatus = 429;
  std::optional<std::string> retryAfter{};
};

// A mirror over HTTPS serving the files below a folder, one request per connection, with a rule
// per file: a body cut at a chosen offset, Range honoured or ignored or answered with a wrong
// Content-Range or an error status, a dripping body, a body longer than announced, or an error
// page in place of the file.
class RangeMirror {
 public:
  explicit RangeMirror(std::filesystem::path root);

  // The mirror's address for the folder's top ("https://127.0.0.1:<port>/").
  std::string url() const { return server_.url("/"); }
  TlsTestServer& server() { return server_; }

  // `relative` is the file's path below the folder, as requested.
  void setRule(const std::string& relative, RangeMirrorRule rule);
  void clearRules();

  // The GET requests received for `relative`, with their Range value ("" for none), in order.
  std::vector<std::string> rangesAsked(const std::string& relative) const;
  // When each GET request for `relative` arrived, in order.
  std::vector<std::chrono::steady_clock::time_point> getTimes(const std::string& relative) const;
  // The text of the error pages it sends.
  static constexpr const char* kErrorPage = "<h1>Not here yet</h1>\n";
  // Body bytes sent for GET requests (the whole mirror).
  std::uint64_t bodyBytesSent() const;

 private:
  void serve(TlsTestConnection& connection);
  void answer(TlsTestConnection& connection, const RecordedRequest& request);
  void sendErrorPage(TlsTestConnection& connection, int status, bool chunked, bool withBody);
  void sendBody(TlsTestConnection& connection, const std::string& body, std::uint64_t offset,
                const RangeMirrorRule& rule);

  std::filesystem::path root_;
  mutable std::mutex mutex_;
  std::map<std::string, RangeMirrorRule> rules_;
  std::map<std::string, std::vector<std::chrono::steady_clock::time_point>> getTimes_;
  std::uint64_t bodyBytesSent_ = 0;
  TlsTestServer server_;  // last: its threads stop before the rest goes
};

}  // namespace fzw::test
