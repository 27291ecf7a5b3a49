#include "block_diff.h"

#include <algorithm>
#include <vector>

namespace fzw::publish {

namespace fs = std::filesystem;

namespace {

// How far the running score (equal bytes minus unequal ones) of an approximate match may fall
// below its best before the match is ended at its best point. Unrelated bytes end a match after
// about this many bytes; scattered changes keep it going.
constexpr std::int64_t kScoreSlack = 64;
// How far a match looks past its best point for a better one. Scattered changes raise the
// score every few bytes, far more often than this.
constexpr std::uint64_t kLookahead = 4096;
constexpr std::size_t kOutputChunk = 64 * 1024;

std::int64_t signedOf(std::uint64_t value) {
  return static_cast<std::int64_t>(value);
}

// The length of the best-scoring stretch of the first `limit` byte pairs, where `equalAt(i)`
// tells whether the i-th pair agrees. The walk ends once the score has fallen kScoreSlack below
// its best, or once kLookahead pairs have passed without a new best: bytes that alternate
// between equal and changed keep the score level indefinitely, and without that second bound
// each match would walk to the end of the file, so that the diff's time grew with the square
// of the file.
template <typename EqualAt>
std::uint64_t mostlyEqualLength(std::uint64_t limit, EqualAt equalAt) {
  std::int64_t score = 0;
  std::int64_t best = 0;
  std::uint64_t bestLength = 0;
  for (std::uint64_t i = 0; i < limit && best - score <= kScoreSlack && i - bestLength < kLookahead;
       ++i) {
    score += equalAt(i) ? 1 : -1;
    if (score > best) {
      best = score;
      bestLength = i + 1;
    }
  }
  return bestLength;
}

}  // namespace

BlockDiff::BlockDiff(const fs::path& from, const fs::path& to, std::size_t maxIndexEntries)
    : old_(from),
      new_(to),
      newAgain_(to),
      oldAgain_(from),
      index_(old_, maxIndexEntries),
      outputChunk_(kOutputChunk) {}

void BlockDiff::write(const fs::path& patch) {
  constexpr std::size_t kBlock = BlockIndex::kBlockSize;
  const std::uint64_t newSize = new_.size();
  Bsdiff40Writer writer(patch, newSize);
  Match previous;  // none yet: empty, at the start of both files
  std::uint64_t covered = 0;
  std::uint64_t position = 0;
  unsigned char block[kBlock];
  auto hashAt = [&](std::uint64_t at) {
    for (std::size_t i = 0; i < kBlock; ++i) block[i] = new_.at(at + i);
    return BlockIndex::hashOf(block);
  };
  std::uint64_t hash = newSize >= kBlock ? hashAt(0) : 0;
  while (position + kBlock <= newSize) {
    const auto found = index_.find(
        hash, [&](std::uint64_t oldPosition) { return blockEquals(oldPosition, position); });
    if (found) {
      const Match match = widen(position, *found, covered);
      emit(previous, match, writer);
      previous = match;
      covered = position = match.newStart + match.length;
      if (position + kBlock <= newSize) hash = hashAt(position);
      continue;
    }
    if (position + kBlock < newSize) {
      hash = BlockIndex::roll(hash, new_.at(position), new_.at(position + kBlock));
    }
    ++position;
  }
  if (newSize > 0) {
    const Match end{newSize, previous.oldStart + previous.length, 0};
    emit(previous, end, writer);
  }
  writer.finish();
}

bool BlockDiff::blockEquals(std::uint64_t oldPosition, std::uint64_t newPosition) {
  unsigned char oldBlock[BlockIndex::kBlockSize];
  old_.read(oldPosition, oldBlock, sizeof oldBlock);
  for (std::size_t i = 0; i < sizeof oldBlock; ++i) {
    if (oldBlock[i] != new_.at(newPosition + i)) return false;
  }
  return true;
}

BlockDiff::Match BlockDiff::widen(std::uint64_t newPosition, std::uint64_t oldPosition,
                                  std::uint64_t covered) {
  std::uint64_t after = BlockIndex::kBlockSize;
  while (newPosition + after < new_.size() && oldPosition + after < old_.size() &&
         new_.at(newPosition + after) == old_.at(oldPosition + after)) {
    ++after;
  }
  after += mostlyEqualAfter(newPosition + after, oldPosition + after);
  std::uint64_t before = 0;
  while (newPosition - before > covered && oldPosition - before > 0 &&
         new_.at(newPosition - before - 1) == old_.at(oldPosition - before - 1)) {
    ++before;
  }
  const std::uint64_t limit = std::min(newPosition - before - covered, oldPosition - before);
  before += mostlyEqualBefore(newPosition - before, oldPosition - before, limit);
  return {newPosition - before, oldPosition - before, before + after};
}

std::uint64_t BlockDiff::mostlyEqualAfter(std::uint64_t newPosition, std::uint64_t oldPosition) {
  const std::uint64_t limit = std::min(new_.size() - newPosition, old_.size() - oldPosition);
  return mostlyEqualLength(
      limit, [&](std::uint64_t i) { return new_.at(newPosition + i) == old_.at(oldPosition + i); });
}

std::uint64_t BlockDiff::mostlyEqualBefore(std::uint64_t newEnd, std::uint64_t oldEnd,
                                           std::uint64_t limit) {
  return mostlyEqualLength(
      limit, [&](std::uint64_t i) { return new_.at(newEnd - 1 - i) == old_.at(oldEnd - 1 - i); });
}

void BlockDiff::emit(const Match& previous, const Match& next, Bsdiff40Writer& writer) {
  const std::uint64_t previousNewEnd = previous.newStart + previous.length;
  const std::uint64_t previousOldEnd = previous.oldStart + previous.length;
  writer.control(signedOf(previous.length), signedOf(next.newStart - previousNewEnd),
                 signedOf(next.oldStart) - signedOf(previousOldEnd));
  writeExtra(previousNewEnd, next.newStart, writer);
  writeDifference(next, writer);
}

void BlockDiff::writeDifference(const Match& match, Bsdiff40Writer& writer) {
  std::vector<unsigned char>& chunk = outputChunk_;
  for (std::uint64_t done = 0; done < match.length;) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), match.length - done));
    for (std::size_t i = 0; i < count; ++i) {
      chunk[i] = static_cast<unsigned char>(newAgain_.at(match.newStart + done + i) -
                                            oldAgain_.at(match.oldStart + done + i));
    }
    writer.difference(chunk.data(), count);
    done += count;
  }
}

void BlockDiff::writeExtra(std::uint64_t start, std::uint64_t end, Bsdiff40Writer& writer) {
  std::vector<unsigned char>& chunk = outputChunk_;
  for (std::uint64_t at = start; at < end;) {
    const std::size_t count =
        static_cast<std::size_t>(std::min<std::uint64_t>(chunk.size(), end - at));
    new_.read(at, chunk.data(), count);
    writer.extra(chunk.data(), count);
    at += count;
  }
}

}  // namespace fzw::publish
