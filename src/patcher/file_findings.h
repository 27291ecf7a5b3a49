#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>

#include "platform/file_stamp.h"

namespace fzw {

// What a run found out about one game file: the SHA-1 of the content it read with the file's
// stamp (size and last write) taken before reading, and whether the mirrors were asked for the
// file's size. The digest stands for the file only while the file still carries that stamp: a
// file written since (a game left running, a mod tool) is read again. A run holds one per game
// file, so it is packed into 40 bytes: the digest as 20 bytes rather than 40 characters, the two
// flags beside it.
class FileFindings {
 public:
  bool known() const { return known_; }
  void remember(const std::string& hexDigest, const platform::FileStamp& stamp);
  // The digest seen, when `now` is the stamp the file had then.
  std::optional<std::string> digestIfStill(const platform::FileStamp& now) const;
  // Whether the content seen has this digest.
  bool matches(const std::string& hexDigest) const;
  std::uint64_t size() const { return known_ ? size_ : 0; }

  bool sizeAsked() const { return sizeAsked_; }
  void noteSizeAsked() { sizeAsked_ = true; }

 private:
  std::array<std::uint8_t, 20> digest_{};
  bool known_ = false;
  bool sizeAsked_ = false;
  std::uint64_t size_ = 0;
  std::int64_t modified_ = 0;
};

}  // namespace fzw
