#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "unit/codec/bzip2_test_data.h"

namespace fzw::test {

// The bsdiff 4 integer encoding: little-endian magnitude, sign in the top bit.
inline std::string encodeSigned(std::int64_t value) {
  std::uint64_t magnitude =
      value < 0 ? ~static_cast<std::uint64_t>(value) + 1 : static_cast<std::uint64_t>(value);
  std::string bytes(8, '\0');
  for (int i = 0; i < 8; ++i) bytes[i] = static_cast<char>((magnitude >> (8 * i)) & 0xff);
  if (value < 0) bytes[7] = static_cast<char>(bytes[7] | 0x80);
  return bytes;
}

struct ControlEntry {
  std::int64_t differenceLength;
  std::int64_t extraLength;
  std::int64_t seek;
};

inline std::string encodeControl(const std::vector<ControlEntry>& entries) {
  std::string raw;
  for (const auto& e : entries) {
    raw += encodeSigned(e.differenceLength) + encodeSigned(e.extraLength) + encodeSigned(e.seek);
  }
  return raw;
}

// A hand-made patch: the three blocks as given (already compressed or not), and a header that
// states their lengths unless told otherwise.
struct PatchParts {
  std::string magic = "BSDIFF40";
  std::string control;
  std::string difference;
  std::string extra;
  std::int64_t newSize = 0;
  bool overrideLengths = false;
  std::int64_t controlLength = 0;
  std::int64_t differenceLength = 0;

  std::string build() const {
    const std::int64_t ctrl = overrideLengths ? controlLength : std::int64_t(control.size());
    const std::int64_t diff = overrideLengths ? differenceLength : std::int64_t(difference.size());
    return magic + encodeSigned(ctrl) + encodeSigned(diff) + encodeSigned(newSize) + control +
           difference + extra;
  }
};

// A well-formed patch from control entries and the raw difference and extra bytes.
inline PatchParts compressedPatch(const std::vector<ControlEntry>& entries,
                                  const std::string& difference, const std::string& extra,
                                  std::int64_t newSize) {
  PatchParts parts;
  parts.control = bzip2Compress(encodeControl(entries));
  parts.difference = bzip2Compress(difference);
  parts.extra = bzip2Compress(extra);
  parts.newSize = newSize;
  return parts;
}

}  // namespace fzw::test
