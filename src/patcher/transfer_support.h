#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/log.h"
#include "net/http_reply.h"

// Steps that the whole download and the patch share.
namespace fzw::transfer_support {

// Prefix of the files a transfer stages before renaming them into place.
inline constexpr const char* kTempPrefix = "fzw-";

// The address of `name` on `mirror`; one that cannot be formed fails like the mirror itself
// (a TransportError).
std::string addressOn(const std::string& mirror, const std::string& name);

// The figure the speed table holds: whole bytes per second, divided by 100000.
double speedFigure(std::uint64_t bytes, std::chrono::steady_clock::time_point start);

// Throws HashMismatchException, after a warning of `mismatchText` + both digests, unless they
// are equal.
void verifyDigest(const Logger& log, const std::string& expected, const std::string& actual,
                  const char* mismatchText);

void removeQuietly(const std::filesystem::path& path);

// Whether a reply's status says its body is the file asked for (2xx); an error page is not.
inline bool isSuccessStatus(long status) {
  return status >= 200 && status <= 299;
}

// Throws unless the reply's status says its body is the file asked for: MirrorBusy, with the wait
// its Retry-After asks for, when the mirror says it is busy (429, 503); a TransportError that
// blames the reply (Reach::Refused) for any other status that is not a 2xx.
void requireTheFile(const std::string& url, const HttpReply& reply);

}  // namespace fzw::transfer_support
