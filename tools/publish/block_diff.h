#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <vector>

#include "block_index.h"
#include "bsdiff40_writer.h"
#include "file_window.h"

namespace fzw::publish {

// Makes a BSDIFF40 patch between two files of any size in memory that does not grow with them:
// the old file's blocks are indexed by rolling hash within a fixed budget (BlockIndex), the new
// file is scanned for them, and each block found is widened byte by byte backward and forward.
// Past the last equal byte a match goes on while the bytes still mostly agree, so that a stretch
// with scattered changes becomes difference bytes (new minus old: mostly zeros, which compress
// well) instead of new data. What no match covers goes to the extra block. A match looks at
// most a few KiB past its best point, so that the time grows with the files alone, whatever
// their bytes.
//
// Both files are read through small windows; the patch's blocks are compressed as they are made
// (Bsdiff40Writer). Memory: the index (at most 8 bytes x 2 x its budget) and a few buffers.
class BlockDiff {
 public:
  BlockDiff(const std::filesystem::path& from, const std::filesystem::path& to,
            std::size_t maxIndexEntries = BlockIndex::kDefaultMaxEntries);

  // Writes the patch into the new file `patch`; its blocks are staged beside it.
  void write(const std::filesystem::path& patch);

 private:
  struct Match {
    std::uint64_t newStart = 0;
    std::uint64_t oldStart = 0;
    std::uint64_t length = 0;
  };

  bool blockEquals(std::uint64_t oldPosition, std::uint64_t newPosition);
  // The widest match around an equal block at old `oldPosition`, new `newPosition`, that starts
  // no earlier than `covered` in the new file.
  Match widen(std::uint64_t newPosition, std::uint64_t oldPosition, std::uint64_t covered);
  std::uint64_t mostlyEqualAfter(std::uint64_t newPosition, std::uint64_t oldPosition);
  std::uint64_t mostlyEqualBefore(std::uint64_t newEnd, std::uint64_t oldEnd, std::uint64_t limit);
  // Closes the previous match: its control entry (with the new bytes up to `next` as extra
  // data) and those extra bytes; then the difference bytes of `next`.
  void emit(const Match& previous, const Match& next, Bsdiff40Writer& writer);
  void writeDifference(const Match& match, Bsdiff40Writer& writer);
  void writeExtra(std::uint64_t start, std::uint64_t end, Bsdiff40Writer& writer);

  FileWindow old_;
  FileWindow new_;
  FileWindow newAgain_;  // a second view of the new file, for the output
  FileWindow oldAgain_;
  BlockIndex index_;
  // One buffer for every output chunk: matches may be a few dozen bytes apart, and a fresh
  // buffer per match would cost more than the match.
  std::vector<unsigned char> outputChunk_;
};

}  // namespace fzw::publish
