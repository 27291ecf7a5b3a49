/*
 * Rebuilds new content from old content and a bsdiff 4 patch, all held in memory. readHeader
 * splits the patch into its three bzip2 blocks, and forEachControlStep decodes the control block
 * and hands each checked entry to a callback. bspatch makes that walk three times: to check the
 * entries, to fill the difference runs and add the old bytes, and to fill the extra runs. Each
 * walk decodes the control block afresh and meets the same steps, while the data blocks are read
 * strictly in sequence.
 */
#include "patcher/bspatch.h"

#include <bzlib.h>

#include <algorithm>
#include <climits>
#include <cstring>
#include <functional>
#include <limits>
#include <new>
#include <string>

#include "patcher/bspatch_error.h"

namespace fzw {

namespace {

constexpr std::size_t kHeaderSize = 32;
constexpr char kMagic[] = "BSDIFF40";

// The format's integers: eight bytes, little-endian magnitude with the sign in the top bit.
std::int64_t readSignedLength(const unsigned char* bytes) {
  // The sign bit is masked off, so the magnitude is at most 2^63 - 1 and negating it cannot
  // overflow. Bytes 05 00 00 00 00 00 00 80 give magnitude 5 and the value -5.
  std::uint64_t magnitude = bytes[7] & 0x7f;
  for (int i = 6; i >= 0; --i) magnitude = (magnitude << 8) | bytes[i];
  const auto value = static_cast<std::int64_t>(magnitude);
  return (bytes[7] & 0x80) ? -value : value;
}

// Reads exact byte counts out of one bzip2-compressed block of the patch.
class BlockReader {
 public:
  // Keeps pointers to the data and the name without copying, so both must outlive the reader. If
  // decoding cannot start, the constructor throws and the destructor does not run.
  BlockReader(const unsigned char* data, std::size_t size, const char* blockName)
      : blockName_(blockName) {
    if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) {
      throw BspatchError(std::string("cannot start decoding the ") + blockName_ + " block");
    }
    stream_.next_in = reinterpret_cast<char*>(const_cast<unsigned char*>(data));
    remainingInput_ = size;
  }
  ~BlockReader() { BZ2_bzDecompressEnd(&stream_); }
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Either fills all `count` bytes or throws. Successive calls continue where the last one
  // stopped, and a count of 0 touches nothing, so an empty run needs no data in its block.
  void read(unsigned char* out, std::size_t count) {
    while (count > 0) {
      // The stream has ended but bytes are still wanted.
      if (ended_) truncated();
      refillInput();
      // avail_out is an unsigned int, so a larger request is met in several rounds.
      const unsigned want =
          static_cast<unsigned>(std::min<std::size_t>(count, std::numeric_limits<unsigned>::max()));
      stream_.next_out = reinterpret_cast<char*>(out);
      stream_.avail_out = want;
      const unsigned inputBefore = stream_.avail_in;
      const int code = BZ2_bzDecompress(&stream_);
      if (code != BZ_OK && code != BZ_STREAM_END) {
        throw BspatchError(std::string("the ") + blockName_ + " block is not valid bzip2 data");
      }
      const std::size_t produced = want - stream_.avail_out;
      // The call that ends the stream may also deliver its last bytes; these are counted first,
      // and only a further round reports truncation.
      if (code == BZ_STREAM_END) ended_ = true;
      // No output and no input used means the decoder is waiting for data that does not exist.
      // Without this test the loop would never end.
      if (code == BZ_OK && produced == 0 && stream_.avail_in == inputBefore) truncated();
      out += produced;
      count -= produced;
    }
  }

 private:
  // libbz2 counts input in unsigned int; a larger block is handed over in slices.
  void refillInput() {
    // next_in needs no update: libbz2 advances it past each slice, and the next slice follows
    // directly in memory.
    if (stream_.avail_in > 0 || remainingInput_ == 0) return;
    const unsigned slice = static_cast<unsigned>(
        std::min<std::size_t>(remainingInput_, std::numeric_limits<unsigned>::max()));
    stream_.avail_in = slice;
    remainingInput_ -= slice;
  }

  [[noreturn]] void truncated() const {
    throw BspatchError(std::string("the ") + blockName_ + " block is truncated");
  }

  bz_stream stream_{};
  std::size_t remainingInput_ = 0;
  bool ended_ = false;
  const char* blockName_;
};

// The pointers lead into the caller's patch and own nothing.
struct PatchLayout {
  const unsigned char* control;
  std::size_t controlSize;
  const unsigned char* difference;
  std::size_t differenceSize;
  const unsigned char* extra;
  std::size_t extraSize;
  std::uint64_t newSize;
};

// The header holds the magic, then the control size at byte 8, the difference size at 16 and the
// new size at 24. The extra block has no stated length and takes the rest: a 100-byte patch with
// sizes 20 and 30 has 68 bytes after the header, leaving 18.
PatchLayout readHeader(const unsigned char* patch, std::size_t patchSize,
                       std::uint64_t maxNewSize) {
  if (patchSize < kHeaderSize) throw BspatchError("shorter than its header");
  if (std::memcmp(patch, kMagic, 8) != 0) throw BspatchError("not a bsdiff 4 patch");
  const std::int64_t controlSize = readSignedLength(patch + 8);
  const std::int64_t differenceSize = readSignedLength(patch + 16);
  const std::int64_t newSize = readSignedLength(patch + 24);
  if (controlSize < 0 || differenceSize < 0 || newSize < 0) {
    throw BspatchError("negative length in the header");
  }
  const std::uint64_t body = patchSize - kHeaderSize;
  // Subtracting from `body` after the first test avoids a sum of two lengths that could wrap.
  if (static_cast<std::uint64_t>(controlSize) > body ||
      static_cast<std::uint64_t>(differenceSize) > body - static_cast<std::uint64_t>(controlSize)) {
    throw BspatchError("block lengths run past the end of the patch");
  }
  if (static_cast<std::uint64_t>(newSize) > maxNewSize ||
      static_cast<std::uint64_t>(newSize) > std::numeric_limits<std::size_t>::max()) {
    throw BspatchError("declared new size " + std::to_string(newSize) + " is too large");
  }
  PatchLayout layout{};
  layout.control = patch + kHeaderSize;
  layout.controlSize = static_cast<std::size_t>(controlSize);
  layout.difference = layout.control + layout.controlSize;
  layout.differenceSize = static_cast<std::size_t>(differenceSize);
  layout.extra = layout.difference + layout.differenceSize;
  layout.extraSize = static_cast<std::size_t>(body - layout.controlSize - layout.differenceSize);
  layout.newSize = static_cast<std::uint64_t>(newSize);
  return layout;
}

// One control entry with the positions it applies to: `differenceLength` bytes of the
// difference block go to newPosition (each added to the old byte at oldPosition + i when that
// lies inside the old content), then `extraLength` bytes of the extra block follow them.
struct ControlStep {
  std::uint64_t newPosition;
  std::int64_t oldPosition;
  std::uint64_t differenceLength;
  std::uint64_t extraLength;
};

std::int64_t checkedAdd(std::int64_t a, std::int64_t b) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  // Tested against the limits before adding, because signed overflow is undefined behaviour.
  if ((b > 0 && a > kMax - b) || (b < 0 && a < kMin - b)) {
    throw BspatchError("old position out of range");
  }
  return a + b;
}

// Walks the control block, checking every entry, until the new content is complete.
void forEachControlStep(const PatchLayout& layout,
                        const std::function<void(const ControlStep&)>& apply) {
  BlockReader control(layout.control, layout.controlSize, "control");
  const std::uint64_t newSize = layout.newSize;
  // Entries that move neither position only seek in the old content; a real patch has at
  // most one beside each entry that does, so a flood of them is refused.
  const std::uint64_t maxEntries =
      newSize > (std::numeric_limits<std::uint64_t>::max() - 2) / 2 ? UINT64_MAX : 2 * newSize + 2;
  std::uint64_t entries = 0;
  ControlStep step{0, 0, 0, 0};
  while (step.newPosition < newSize) {
    // For a new size of 10 the limit is 22, so the 23rd entry throws. This ends a walk whose
    // entries never advance newPosition.
    if (++entries > maxEntries) throw BspatchError("too many control entries");
    unsigned char triple[24];
    control.read(triple, sizeof triple);
    const std::int64_t differenceLength = readSignedLength(triple);
    const std::int64_t extraLength = readSignedLength(triple + 8);
    const std::int64_t seek = readSignedLength(triple + 16);
    if (differenceLength < 0 || extraLength < 0) throw BspatchError("negative control length");
    // Both lengths must fit in what is left to write: with room 10, a difference of 6 leaves 4, so
    // an extra length of 5 is refused.
    const std::uint64_t room = newSize - step.newPosition;
    if (static_cast<std::uint64_t>(differenceLength) > room ||
        static_cast<std::uint64_t>(extraLength) > room - differenceLength) {
      throw BspatchError("control entry writes past the end of the new content");
    }
    step.differenceLength = static_cast<std::uint64_t>(differenceLength);
    step.extraLength = static_cast<std::uint64_t>(extraLength);
    // Worked out before apply runs, so an entry that leaves the range throws first. The inner sum
    // also proves that oldPosition + differenceLength fits, which addOldBytes relies on.
    const std::int64_t nextOldPosition =
        checkedAdd(checkedAdd(step.oldPosition, differenceLength), seek);
    apply(step);
    // Steps follow each other without gaps, so at the end of the walk every byte of the new
    // content belongs to exactly one run.
    step.newPosition += step.differenceLength + step.extraLength;
    step.oldPosition = nextOldPosition;
  }
}

// Adds the old bytes under one difference run, skipping the part outside the old content.
void addOldBytes(unsigned char* out, const ControlStep& step, const unsigned char* oldData,
                 std::int64_t oldSize) {
  const std::int64_t runEnd = step.oldPosition + static_cast<std::int64_t>(step.differenceLength);
  const std::int64_t from = std::max<std::int64_t>(step.oldPosition, 0);
  const std::int64_t to = std::min<std::int64_t>(runEnd, oldSize);
  if (from >= to) return;
  // With oldPosition -3, length 10 and oldSize 5, the run ends at 7, from is 0 and to is 5: five
  // old bytes are added starting at out + 3, and the other five output bytes keep their difference
  // values.
  unsigned char* target = out + (from - step.oldPosition);
  const unsigned char* source = oldData + from;
  const std::size_t count = static_cast<std::size_t>(to - from);
  // The sum is kept modulo 256, as the format needs: 250 + 10 gives 4.
  for (std::size_t i = 0; i < count; ++i)
    target[i] = static_cast<unsigned char>(target[i] + source[i]);
}

ByteBuffer allocateNewContent(std::uint64_t newSize) {
  try {
    return ByteBuffer(static_cast<std::size_t>(newSize));
  } catch (const std::bad_alloc&) {
    throw BspatchError("cannot allocate the declared new size " + std::to_string(newSize));
  }
}

}  // namespace

ByteBuffer bspatch(const unsigned char* oldData, std::size_t oldSize,
                   const unsigned char* patchData, std::size_t patchSize,
                   std::uint64_t maxNewSize) {
  // Old positions are signed 64-bit values, so the old size must fit in that type before it is
  // converted below.
  if (oldSize > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    throw BspatchError("old content too large");
  }
  const PatchLayout layout = readHeader(patchData, patchSize, maxNewSize);
  // First pass: the whole control block is checked before anything is allocated.
  forEachControlStep(layout, [](const ControlStep&) {});
  ByteBuffer result = allocateNewContent(layout.newSize);
  unsigned char* out = result.data();
  const auto oldLength = static_cast<std::int64_t>(oldSize);
  {
    // The scope ends this decoder before the one for the extra block starts, so their working
    // memory is not held at the same time.
    BlockReader difference(layout.difference, layout.differenceSize, "difference");
    forEachControlStep(layout, [&](const ControlStep& step) {
      unsigned char* run = out + step.newPosition;
      // Difference bytes are decoded straight into their final place, and the old bytes are then
      // added on top, so no second buffer is needed.
      difference.read(run, step.differenceLength);
      addOldBytes(run, step, oldData, oldLength);
    });
  }
  {
    BlockReader extra(layout.extra, layout.extraSize, "extra");
    forEachControlStep(layout, [&](const ControlStep& step) {
      // The extra run starts right after the difference run of the same step, so this pass leaves
      // the bytes written by the previous one untouched.
      extra.read(out + step.newPosition + step.differenceLength, step.extraLength);
    });
  }
  return result;
}

}  // namespace fzw
