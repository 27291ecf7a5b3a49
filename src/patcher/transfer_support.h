#pragma once

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>

#include "core/log.h"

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

}  // namespace fzw::transfer_support
