/*
 * Turns address, status and digest problems into the exceptions by which a download decides what
 * to do next. A reply's status is checked before its body is used, and the digest once the body is
 * complete.
 */
#include "patcher/transfer_support.h"

#include <cmath>
#include <stdexcept>
#include <system_error>

#include "net/http_client.h"
#include "net/mirror_busy.h"
#include "net/transport_error.h"
#include "patcher/hash_mismatch_exception.h"
#include "platform/file_system.h"

namespace fzw::transfer_support {

std::string addressOn(const std::string& mirror, const std::string& name) {
  try {
    return HttpClient::resolve(mirror, name);
  } catch (const std::invalid_argument& failure) {
    throw TransportError(mirror, failure.what());
  }
}

double speedFigure(std::uint64_t bytes, std::chrono::steady_clock::time_point start) {
  const double seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  // Two clock readings can be equal, and the division below would then give infinity or NaN.
  if (seconds <= 0) return 0.0;
  // 5,000,000 bytes in 2 seconds give 2,500,000 per second, so 25.0.
  return std::floor(static_cast<double>(bytes) / seconds) / 100000.0;
}

void verifyDigest(const Logger& log, const std::string& expected, const std::string& actual,
                  const char* mismatchText) {
  if (actual == expected) return;
  log.warning(mismatchText + expected + ", got " + actual);
  throw HashMismatchException();
}

void requireTheFile(const std::string& url, const HttpReply& reply) {
  if (isSuccessStatus(reply.status)) return;
  // Tested before the general refusal, which would lose the Retry-After wait.
  if (MirrorBusy::isBusyStatus(reply.status)) {
    throw MirrorBusy::ofReply(url, reply.status, reply.header("retry-after"));
  }
  throw TransportError(url, "the mirror answered with status " + std::to_string(reply.status),
                       TransportError::Reach::Refused);
}

void removeQuietly(const std::filesystem::path& path) {
  // The error is dropped so that cleanup after a failure does not replace that failure.
  std::error_code ignored;
  platform::removeFile(path, ignored);
}

}  // namespace fzw::transfer_support
