#include "patcher/file_findings.h"

namespace fzw {

namespace {

// 40 hexadecimal characters (a digest of ours, so lower case) as the 20 bytes they spell.
std::array<std::uint8_t, 20> packedDigest(const std::string& hex) {
  const auto valueOf = [](char c) { return c <= '9' ? c - '0' : c - 'a' + 10; };
  std::array<std::uint8_t, 20> bytes{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    bytes[i] = static_cast<std::uint8_t>(valueOf(hex.at(2 * i)) * 16 + valueOf(hex.at(2 * i + 1)));
  }
  return bytes;
}

std::string hexOf(const std::array<std::uint8_t, 20>& bytes) {
  static const char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * bytes.size());
  for (const std::uint8_t byte : bytes) {
    hex += kDigits[byte >> 4];
    hex += kDigits[byte & 0x0f];
  }
  return hex;
}

}  // namespace

void FileFindings::remember(const std::string& hexDigest, const platform::FileStamp& stamp) {
  digest_ = packedDigest(hexDigest);
  size_ = stamp.size;
  modified_ = stamp.modified;
  known_ = true;
}

std::optional<std::string> FileFindings::digestIfStill(const platform::FileStamp& now) const {
  if (!known_ || now != platform::FileStamp{size_, modified_}) return std::nullopt;
  return hexOf(digest_);
}

bool FileFindings::matches(const std::string& hexDigest) const {
  // A manifest digest in upper case, or not 40 characters, is no digest of ours.
  return known_ && hexDigest.size() == 2 * digest_.size() && hexOf(digest_) == hexDigest;
}

}  // namespace fzw
