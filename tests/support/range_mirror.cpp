/*
 * Serves the files below a folder over TLS and misbehaves for chosen files as the test's rules
 * say. serve reads one request from a connection, and answer takes the first case that fits:
 * missing file, busy reply, error page, HEAD, then the body through sendBody. mutex_ guards the
 * rules, the request times and the byte count. It is not held while sending, so a test can read or
 * change these during a slow reply.
 */
#include "support/range_mirror.h"

#include <algorithm>
#include <cstdio>
#include <string_view>

namespace fzw::test {

namespace {

// "bytes=N-" -> N; nothing for any other form.
std::optional<std::uint64_t> rangeStart(const std::optional<std::string>& value) {
  const std::string prefix = "bytes=";
  if (!value || value->rfind(prefix, 0) != 0 || value->back() != '-') return std::nullopt;
  // The prefix and the final dash are known to be there, so the length cannot wrap: "bytes=500-"
  // has 10 characters, and 10 - 6 - 1 leaves 3 digits. "bytes=-" leaves none and is refused below.
  const std::string digits = value->substr(prefix.size(), value->size() - prefix.size() - 1);
  if (digits.empty() || digits.find_first_not_of("0123456789") != std::string::npos) {
    return std::nullopt;
  }
  return std::stoull(digits);
}

}  // namespace

RangeMirror::RangeMirror(std::filesystem::path root)
    : root_(std::move(root)), server_([this](TlsTestConnection& c) { serve(c); }) {}

void RangeMirror::setRule(const std::string& relative, RangeMirrorRule rule) {
  // Replaces the whole rule, including what was left of its busy answers. The key is the request
  // path without its leading slash.
  std::lock_guard<std::mutex> lock(mutex_);
  rules_[relative] = rule;
}

void RangeMirror::clearRules() {
  // The request times and the byte count stay as they are.
  std::lock_guard<std::mutex> lock(mutex_);
  rules_.clear();
}

std::vector<std::string> RangeMirror::rangesAsked(const std::string& relative) const {
  std::vector<std::string> ranges;
  for (const RecordedRequest& request : server_.requests()) {
    if (request.method == "GET" && request.path() == "/" + relative) {
      // A GET without a Range header adds an empty string, so the size of the result is the number
      // of GETs.
      ranges.push_back(request.header("range").value_or(""));
    }
  }
  return ranges;
}

std::vector<std::chrono::steady_clock::time_point> RangeMirror::getTimes(
    const std::string& relative) const {
  // Returns a copy made under the lock. GETs answered as busy or with an error page count too;
  // those that got a 404 do not.
  std::lock_guard<std::mutex> lock(mutex_);
  const auto found = getTimes_.find(relative);
  return found == getTimes_.end() ? std::vector<std::chrono::steady_clock::time_point>()
                                  : found->second;
}

std::uint64_t RangeMirror::bodyBytesSent() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return bodyBytesSent_;
}

void RangeMirror::serve(TlsTestConnection& connection) {
  if (auto request = connection.readRequest(std::chrono::seconds(30))) answer(connection, *request);
}

void RangeMirror::answer(TlsTestConnection& connection, const RecordedRequest& request) {
  const std::string relative = request.path().substr(1);
  const auto file = root_ / relative;
  std::error_code error;
  // Two dots anywhere in the name are refused, even in "a..b". A 404 records no time and uses up
  // no busy answer.
  if (relative.empty() || relative.find("..") != std::string::npos ||
      !std::filesystem::is_regular_file(file, error)) {
    connection.sendResponse(404, {{"Connection", "close"}}, "not here");
    return;
  }
  RangeMirrorRule rule;
  bool busy = false;
  const bool isHead = request.method == "HEAD";
  {
    std::lock_guard<std::mutex> lock(mutex_);
    if (!isHead) getTimes_[relative].push_back(std::chrono::steady_clock::now());
    if (auto found = rules_.find(relative); found != rules_.end()) {
      rule = found->second;
      if (!isHead && found->second.busyAnswers > 0) {
        // Counts down in the stored rule, not in the copy: with busyAnswers at 2, two GETs are
        // turned away and the third goes on. HEAD requests never use one up.
        --found->second.busyAnswers;
        busy = true;
      }
    }
  }
  if (busy) {
    std::string head = "HTTP/1.1 " + std::to_string(rule.busyStatus) + " " +
                       TlsTestConnection::reasonPhrase(rule.busyStatus) + "\r\n";
    if (rule.retryAfter) head += "Retry-After: " + *rule.retryAfter + "\r\n";
    connection.send(head + "Content-Length: 0\r\nConnection: close\r\n\r\n");
    return;
  }
  const std::optional<std::uint64_t> from = rangeStart(request.header("range"));
  // status applies to every request and wins over rangeStatus, which needs a GET with a range that
  // rangeStart understands.
  if (rule.status || (from && !isHead && rule.rangeStatus)) {
    sendErrorPage(connection, rule.status ? *rule.status : *rule.rangeStatus, rule.chunkedErrorPage,
                  !isHead);
    return;
  }
  const std::string content = readFile(file);
  if (isHead) {
    // Gives the size of the real file, without extraBytes.
    connection.sendResponse(
        200, {{"Content-Length", std::to_string(content.size())}, {"Connection", "close"}});
    return;
  }
  // Copies of the file after the file: concatenated bzip2 streams that decode without end.
  std::string body = content;
  while (body.size() < content.size() + rule.extraBytes) body += content;
  // With a 100-byte file and 250 extra bytes, the loop grows the body to 400 and this trims it to
  // 350.
  body.resize(content.size() + rule.extraBytes);
  std::uint64_t offset = 0;
  std::string head;
  // A start at or past the end gets the whole body with a 200, not a 416.
  if (from && *from < body.size() && rule.range != RangeAnswer::Ignore) {
    offset = *from;
    // Only the header is wrong: for byte 400 of 1000 it says "401-999/1000", while the 600 bytes
    // sent still start at 400.
    const std::uint64_t announced =
        rule.range == RangeAnswer::WrongContentRange ? offset + 1 : offset;
    head = "HTTP/1.1 206 Partial Content\r\nContent-Range: bytes " + std::to_string(announced) +
           "-" + std::to_string(body.size() - 1) + "/" + std::to_string(body.size()) +
           "\r\nContent-Length: " + std::to_string(body.size() - offset) + "\r\n";
  } else {
    head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
  }
  if (!connection.send(head + "Connection: close\r\n\r\n")) return;
  sendBody(connection, body, offset, rule);
}

void RangeMirror::sendErrorPage(TlsTestConnection& connection, int status, bool chunked,
                                bool withBody) {
  const std::string page = kErrorPage;
  if (!chunked) {
    connection.send("HTTP/1.1 " + std::to_string(status) + " " +
                    TlsTestConnection::reasonPhrase(status) +
                    "\r\nContent-Length: " + std::to_string(page.size()) +
                    "\r\nConnection: close\r\n\r\n" + (withBody ? page : std::string()));
    return;
  }
  std::string reply = "HTTP/1.1 " + std::to_string(status) + " " +
                      TlsTestConnection::reasonPhrase(status) +
                      "\r\nTransfer-Encoding: chunked\r\nConnection: close\r\n\r\n";
  if (withBody) {
    char size[32];
    // Chunk sizes are hexadecimal, so a page of 26 bytes is announced as "1a".
    std::snprintf(size, sizeof size, "%zx\r\n", page.size());
    reply += size + page + "\r\n0\r\n\r\n";
  }
  connection.send(reply);
}

void RangeMirror::sendBody(TlsTestConnection& connection, const std::string& body,
                           std::uint64_t offset, const RangeMirrorRule& rule) {
  // cutAt counts from the start of the whole body, not from offset. With 1000 bytes and offset
  // 400, a cut at 700 sends 300 bytes, one at 300 sends none, and one at 5000 changes nothing.
  const std::uint64_t end =
      rule.cutAt
          ? std::max<std::uint64_t>(offset, std::min<std::uint64_t>(*rule.cutAt, body.size()))
          : body.size();
  // With a drip, each byte goes out alone and is followed by the pause.
  const std::size_t piece = rule.drip.count() > 0 ? 1 : 16384;
  for (std::uint64_t at = offset; at < end; at += piece) {
    const std::size_t size = static_cast<std::size_t>(std::min<std::uint64_t>(piece, end - at));
    if (!connection.send(std::string_view(body).substr(at, size))) return;
    {
      // Counted after the send and locked only for the addition, so bodyBytesSent() can be read
      // during a drip.
      std::lock_guard<std::mutex> lock(mutex_);
      bodyBytesSent_ += size;
    }
    if (rule.drip.count() > 0 && !connection.stall(rule.drip)) return;
  }
  // A clean close, so that every byte sent before the cut arrives: the cut is exactly where the
  // test put it, and the client sees a body shorter than its Content-Length.
  if (end < body.size()) connection.close();
}

}  // namespace fzw::test
