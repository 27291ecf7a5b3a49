#pragma once

#include <chrono>
#include <optional>
#include <string>

#include "net/retry_after.h"
#include "net/transport_error.h"

namespace fzw {

// A mirror answered that it is too busy for the request (429 Too Many Requests, 503 Service
// Unavailable), with the wait its Retry-After header asked for, when it gave a usable one.
class MirrorBusy : public TransportError {
 public:
  MirrorBusy(const std::string& url, long status, std::optional<std::chrono::seconds> retryAfter)
      : TransportError(url, busyText(status, retryAfter), Reach::Busy), retryAfter_(retryAfter) {}
  const std::optional<std::chrono::seconds>& retryAfter() const { return retryAfter_; }

  // "Too Many Requests" and "Service Unavailable": the mirror asks to be left alone for a while.
  static bool isBusyStatus(long status) { return status == 429 || status == 503; }
  // The refusal a reply of a busy status stands for, with the wait its Retry-After header (when
  // it has one) asks for from now.
  static MirrorBusy ofReply(const std::string& url, long status,
                            const std::optional<std::string>& retryAfterHeader) {
    return MirrorBusy(url, status,
                      retryAfterHeader
                          ? parseRetryAfter(*retryAfterHeader, std::chrono::system_clock::now())
                          : std::nullopt);
  }

 private:
  static std::string busyText(long status, const std::optional<std::chrono::seconds>& wait) {
    std::string text = "the mirror is busy (status " + std::to_string(status) + ")";
    if (wait) text += " and asks to wait " + std::to_string(wait->count()) + " s";
    return text;
  }

  std::optional<std::chrono::seconds> retryAfter_;
};

}  // namespace fzw
