/*
 * Keeps the clocks and byte count of one request and turns them into a verdict. start() resets
 * them, received() records progress, and check() compares them with the limits. The first verdict
 * other than Going stays until the next start().
 */
#include "net/transfer_watch.h"

namespace fzw {

TransferWatch::TransferWatch(TransferLimits limits, const std::atomic<bool>* cancel)
    : limits_(limits), cancel_(cancel) {}

void TransferWatch::start() {
  started_ = lastActivity_ = windowStart_ = Clock::now();
  windowBytes_ = 0;
  answering_ = false;
  connected_ = false;
  verdict_ = Verdict::Going;
}

void TransferWatch::received(std::size_t bytes) {
  lastActivity_ = Clock::now();
  // The rate is the server's once it answers; connecting has its own limit.
  if (!answering_) {
    answering_ = true;
    windowStart_ = lastActivity_;
  }
  windowBytes_ += bytes;
}

void TransferWatch::excludeTimeSince(Clock::time_point since) {
  const auto spent = Clock::now() - since;
  // All clocks shift by the same span, so 3 s spent writing to disk add nothing to the wait, the
  // rate window or the deadline.
  lastActivity_ += spent;
  windowStart_ += spent;
  started_ += spent;
}

TransferWatch::Verdict TransferWatch::check() {
  if (verdict_ != Verdict::Going) return verdict_;
  const auto now = Clock::now();
  // The order picks the reason reported when several limits are passed at once: cancelling comes
  // first, then the deadline, then the stall.
  if (cancel_ && cancel_->load()) {
    verdict_ = Verdict::Cancelled;
  } else if (limits_.deadline.count() > 0 && now - started_ > limits_.deadline) {
    verdict_ = Verdict::PastDeadline;
  } else if (now - lastActivity_ > limits_.waitLimit) {
    verdict_ = Verdict::Stalled;
  } else if (answering_ && limits_.minimumRate.window.count() > 0 &&
             now - windowStart_ >= limits_.minimumRate.window) {
    // The real elapsed time counts, not the nominal window: at 1024 bytes per second, a check
    // after 61 s requires 62464 bytes.
    const double seconds = std::chrono::duration<double>(now - windowStart_).count();
    if (static_cast<double>(windowBytes_) <
        static_cast<double>(limits_.minimumRate.bytesPerSecond) * seconds) {
      verdict_ = Verdict::TooSlow;
    } else {
      // A window that was fast enough is closed and a new one begins, so an early burst cannot
      // make up for a later crawl.
      windowStart_ = now;
      windowBytes_ = 0;
    }
  }
  return verdict_;
}

bool TransferWatch::cancelled() {
  // An earlier verdict is not replaced, so failureText() keeps the first reason.
  if (verdict_ == Verdict::Going && cancel_ && cancel_->load()) verdict_ = Verdict::Cancelled;
  return verdict_ == Verdict::Cancelled;
}

std::string TransferWatch::failureText() const {
  switch (verdict_) {
    case Verdict::Going:
      return {};
    case Verdict::Stalled:
      return "nothing received for " + std::to_string(limits_.waitLimit.count()) + " ms";
    case Verdict::TooSlow:
      return "less than " + std::to_string(limits_.minimumRate.bytesPerSecond) +
             " bytes per second over " + std::to_string(limits_.minimumRate.window.count()) + " ms";
    case Verdict::PastDeadline:
      return "no complete reply within " + std::to_string(limits_.deadline.count()) + " ms";
    case Verdict::Cancelled:
      return "the transfer was cut short";
  }
  return {};
}

}  // namespace fzw
