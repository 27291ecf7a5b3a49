#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>

namespace fzw {

// The slowest a transfer may be: a window that brings less counts as a stall.
struct HttpMinimumRate {
  std::uint64_t bytesPerSecond = 1024;
  std::chrono::milliseconds window = std::chrono::seconds(60);
};

// The limits every request to a mirror keeps, whichever client sends it.
struct TransferLimits {
  // Longest wait for a connection, or for the next byte.
  std::chrono::milliseconds waitLimit{std::chrono::seconds(20)};
  HttpMinimumRate minimumRate;
  // Above 0: the longest a whole request may take. A body of unknown size (a game file of many
  // GiB) cannot have one; a HEAD request can.
  std::chrono::milliseconds deadline{0};
};

// Watches one request for stalls: a wait longer than the wait limit, a window of
// `minimumRate.window` (counted from the reply's first byte) that brings fewer than
// `minimumRate.bytesPerSecond` times its length, a request that outlives its deadline, or a
// cancel flag that was raised. libcurl's own low-speed check averages over several seconds and
// only starts once the reply has begun, so a server that drips a header line now and then would
// never trip it; this one counts header bytes like body bytes.
class TransferWatch {
 public:
  enum class Verdict { Going, Stalled, TooSlow, PastDeadline, Cancelled };

  TransferWatch() = default;
  TransferWatch(TransferLimits limits, const std::atomic<bool>* cancel = nullptr);

  // Starts the clocks: called just before the request goes out.
  void start();
  // Bytes of the reply (head or body) arrived.
  void received(std::size_t bytes);
  // Time spent since `since` in the caller's own work (writing, decoding) is nobody's wait: the
  // clocks move past it.
  void excludeTimeSince(std::chrono::steady_clock::time_point since);
  // Decides whether the request may go on; once it says no, it keeps saying so.
  Verdict check();
  // Only the cancel flag, for the data callbacks: true once the request is to end.
  bool cancelled();
  // A connection to the server is up for this request (TLS agreed, where it is https): from
  // here on a failure is about the request, not about reaching the server.
  void noteConnected() { connected_ = true; }
  bool connected() const { return connected_; }
  Verdict verdict() const { return verdict_; }
  // Why the request was ended, for its TransportError; empty while it goes on.
  std::string failureText() const;

 private:
  using Clock = std::chrono::steady_clock;

  TransferLimits limits_;
  const std::atomic<bool>* cancel_ = nullptr;
  Clock::time_point started_ = Clock::now();
  Clock::time_point lastActivity_ = started_;
  Clock::time_point windowStart_ = started_;
  std::uint64_t windowBytes_ = 0;
  bool answering_ = false;  // the first byte of the reply has come
  bool connected_ = false;
  Verdict verdict_ = Verdict::Going;
};

}  // namespace fzw
