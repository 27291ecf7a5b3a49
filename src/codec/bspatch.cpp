/*
 * Rebuilds new content from old content and a bsdiff 4 patch without holding either whole in
 * memory. The header gives the place and size of three bzip2 blocks; control entries then say how
 * many bytes to draw from the difference and extra blocks and where in the old content to add. The
 * control block is decoded twice by fresh decoders: first to check its entries with nothing
 * emitted, then to drive the apply. The difference and extra decoders live through the whole
 * second pass, so entries must be applied in order. Failures leave as exceptions.
 */
#include "codec/bspatch.h"

#include <bzlib.h>

#include <algorithm>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "codec/bspatch_error.h"

namespace fzw {

namespace {

constexpr std::size_t kHeaderSize = 32;
// The array has nine bytes with its terminating zero, so the comparison in readHeader names eight.
constexpr char kMagic[] = "BSDIFF40";
// Compressed bytes read from the patch at a time, per block.
constexpr std::size_t kInputPiece = 256 * 1024;

// The format's integers: eight bytes, little-endian magnitude with the sign in the top bit.
std::int64_t readSignedLength(const unsigned char* bytes) {
  // Masking the sign bit keeps the magnitude at or below the largest int64, so the negation below
  // cannot overflow. A first byte of 5, then six zeros and 0x80, gives -5; a set sign with zero
  // magnitude gives plain 0.
  std::uint64_t magnitude = bytes[7] & 0x7f;
  for (int i = 6; i >= 0; --i) magnitude = (magnitude << 8) | bytes[i];
  const auto value = static_cast<std::int64_t>(magnitude);
  return (bytes[7] & 0x80) ? -value : value;
}

// Reads exact byte counts out of one bzip2-compressed block of the patch, fetching the
// compressed bytes from the patch a piece at a time.
class BlockReader {
 public:
  BlockReader(RandomAccessBytes& patch, std::uint64_t offset, std::uint64_t size,
              const char* blockName)
      : patch_(patch), nextOffset_(offset), remainingInput_(size), blockName_(blockName) {
    // The stream starts zeroed, so libbz2 uses its default allocator. If this throws, the
    // destructor does not run, which fits a decoder that never started.
    if (BZ2_bzDecompressInit(&stream_, 0, 0) != BZ_OK) {
      throw BspatchError(std::string("cannot start decoding the ") + blockName_ + " block");
    }
  }
  ~BlockReader() { BZ2_bzDecompressEnd(&stream_); }
  // The libbz2 state belongs to this one stream object; a copy would share it and end it twice.
  BlockReader(const BlockReader&) = delete;
  BlockReader& operator=(const BlockReader&) = delete;

  // Fills exactly `count` bytes or throws. The decoder keeps its place between calls, so
  // successive reads continue through the block; a count of zero touches nothing.
  void read(unsigned char* out, std::size_t count) {
    while (count > 0) {
      // The bzip2 stream finished in an earlier round while bytes are still wanted.
      if (ended_) truncated();
      refillInput();
      // libbz2 counts output in an unsigned int, so a larger request is split over several rounds.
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
      if (code == BZ_STREAM_END) ended_ = true;
      // With no input left, libbz2 still answers BZ_OK but neither consumes nor produces. Without
      // this test a block cut short would loop forever.
      if (code == BZ_OK && produced == 0 && stream_.avail_in == inputBefore) truncated();
      out += produced;
      count -= produced;
    }
  }

 private:
  void refillInput() {
    // Input must be used up before the buffer is overwritten, because next_in points into it. With
    // nothing left to fetch, the decoder may still hold output, so this returns quietly and read()
    // judges the progress.
    if (stream_.avail_in > 0 || remainingInput_ == 0) return;
    // The first fetch sets the buffer's size, at most kInputPiece, and later ones reuse it. A
    // block of 600 KiB is fetched as 256, 256 and 88 KiB.
    const std::size_t piece = static_cast<std::size_t>(
        std::min<std::uint64_t>(remainingInput_, input_.empty() ? kInputPiece : input_.size()));
    input_.resize(std::max(input_.size(), piece));
    patch_.readAt(nextOffset_, input_.data(), piece);
    nextOffset_ += piece;
    remainingInput_ -= piece;
    stream_.next_in = reinterpret_cast<char*>(input_.data());
    stream_.avail_in = static_cast<unsigned>(piece);
  }

  [[noreturn]] void truncated() const {
    throw BspatchError(std::string("the ") + blockName_ + " block is truncated");
  }

  RandomAccessBytes& patch_;
  std::uint64_t nextOffset_;
  std::uint64_t remainingInput_;
  std::vector<unsigned char> input_;
  bz_stream stream_{};
  bool ended_ = false;
  const char* blockName_;
};

// Where the three blocks lie in the patch, and the new content's declared size.
struct PatchLayout {
  std::uint64_t controlOffset;
  std::uint64_t controlSize;
  std::uint64_t differenceOffset;
  std::uint64_t differenceSize;
  std::uint64_t extraOffset;
  std::uint64_t extraSize;
  std::uint64_t newSize;
};

// Turns the header into offsets that lie within the patch. The new size is held against the
// caller's bound here, before any block is decoded.
PatchLayout readHeader(RandomAccessBytes& patch, std::uint64_t maxNewSize) {
  if (patch.size() < kHeaderSize) throw BspatchError("shorter than its header");
  unsigned char header[kHeaderSize];
  patch.readAt(0, header, kHeaderSize);
  if (std::memcmp(header, kMagic, 8) != 0) throw BspatchError("not a bsdiff 4 patch");
  const std::int64_t controlSize = readSignedLength(header + 8);
  const std::int64_t differenceSize = readSignedLength(header + 16);
  const std::int64_t newSize = readSignedLength(header + 24);
  if (controlSize < 0 || differenceSize < 0 || newSize < 0) {
    throw BspatchError("negative length in the header");
  }
  // Subtracting from what is left avoids a sum that could overflow. In a patch of 132 bytes the
  // body is 100; with control 30 and difference 50, the blocks start at 32, 62 and 82, and extra
  // gets the remaining 20.
  const std::uint64_t body = patch.size() - kHeaderSize;
  if (static_cast<std::uint64_t>(controlSize) > body ||
      static_cast<std::uint64_t>(differenceSize) > body - static_cast<std::uint64_t>(controlSize)) {
    throw BspatchError("block lengths run past the end of the patch");
  }
  if (static_cast<std::uint64_t>(newSize) > maxNewSize) {
    throw BspatchError("declared new size " + std::to_string(newSize) + " is too large");
  }
  PatchLayout layout{};
  layout.controlOffset = kHeaderSize;
  layout.controlSize = static_cast<std::uint64_t>(controlSize);
  layout.differenceOffset = layout.controlOffset + layout.controlSize;
  layout.differenceSize = static_cast<std::uint64_t>(differenceSize);
  layout.extraOffset = layout.differenceOffset + layout.differenceSize;
  layout.extraSize = body - layout.controlSize - layout.differenceSize;
  layout.newSize = static_cast<std::uint64_t>(newSize);
  return layout;
}

// One control entry with the positions it applies to: `differenceLength` bytes of the
// difference block go out (each added to the old byte at oldPosition + i when that lies
// inside the old content), then `extraLength` bytes of the extra block follow them.
struct ControlStep {
  std::uint64_t newPosition;
  std::int64_t oldPosition;
  std::uint64_t differenceLength;
  std::uint64_t extraLength;
};

// Tests against the limits before adding, since signed overflow is undefined behaviour.
std::int64_t checkedAdd(std::int64_t a, std::int64_t b) {
  constexpr auto kMax = std::numeric_limits<std::int64_t>::max();
  constexpr auto kMin = std::numeric_limits<std::int64_t>::min();
  if ((b > 0 && a > kMax - b) || (b < 0 && a < kMin - b)) {
    throw BspatchError("old position out of range");
  }
  return a + b;
}

// Walks the control block, checking every entry, until the new content is complete.
template <typename Apply>
void forEachControlStep(RandomAccessBytes& patch, const PatchLayout& layout,
                        const BspatchCheckpoint& checkpoint, Apply&& apply) {
  BlockReader control(patch, layout.controlOffset, layout.controlSize, "control");
  const std::uint64_t newSize = layout.newSize;
  // Entries that move neither position only seek in the old content; a real patch has at
  // most one beside each entry that does, so a flood of them is refused.
  const std::uint64_t maxEntries =
      newSize > (std::numeric_limits<std::uint64_t>::max() - 2) / 2 ? UINT64_MAX : 2 * newSize + 2;
  std::uint64_t entries = 0;
  ControlStep step{0, 0, 0, 0};
  // A new size of zero reads no entry at all.
  while (step.newPosition < newSize) {
    if (checkpoint) checkpoint();
    // For 10 new bytes the limit is 22 entries. Zero-length entries do not advance newPosition, so
    // the loop's own condition would not stop them.
    if (++entries > maxEntries) throw BspatchError("too many control entries");
    unsigned char triple[24];
    control.read(triple, sizeof triple);
    const std::int64_t differenceLength = readSignedLength(triple);
    const std::int64_t extraLength = readSignedLength(triple + 8);
    const std::int64_t seek = readSignedLength(triple + 16);
    if (differenceLength < 0 || extraLength < 0) throw BspatchError("negative control length");
    // With 100 new bytes and 60 already placed, room is 40; a difference run of 30 then leaves at
    // most 10 for the extra run.
    const std::uint64_t room = newSize - step.newPosition;
    if (static_cast<std::uint64_t>(differenceLength) > room ||
        static_cast<std::uint64_t>(extraLength) > room - differenceLength) {
      throw BspatchError("control entry writes past the end of the new content");
    }
    step.differenceLength = static_cast<std::uint64_t>(differenceLength);
    step.extraLength = static_cast<std::uint64_t>(extraLength);
    // The seek counts from the end of the difference run; extra bytes do not move the old
    // position. From 100, a run of 20 and a seek of -50 lead to 70. Computing this before apply()
    // also proves that the run's own end fits in an int64.
    const std::int64_t nextOldPosition =
        checkedAdd(checkedAdd(step.oldPosition, differenceLength), seek);
    apply(step);
    step.newPosition += step.differenceLength + step.extraLength;
    step.oldPosition = nextOldPosition;
  }
}

// Produces the new content run by run through one fixed buffer.
class StreamingApply {
 public:
  // The output and checkpoint are kept by reference, so both must outlive this object.
  StreamingApply(RandomAccessBytes& old, RandomAccessBytes& patch, const PatchLayout& layout,
                 const BspatchOutput& output, const BspatchCheckpoint& checkpoint)
      : old_(old),
        oldSize_(static_cast<std::int64_t>(old.size())),
        difference_(patch, layout.differenceOffset, layout.differenceSize, "difference"),
        extra_(patch, layout.extraOffset, layout.extraSize, "extra"),
        output_(output),
        checkpoint_(checkpoint),
        piece_(kBspatchPiece),
        oldPiece_(kBspatchPiece) {}

  // Consumes both blocks exactly as far as the step says, which leaves each reader at the start of
  // the next step's bytes.
  void apply(const ControlStep& step) {
    std::int64_t oldPosition = step.oldPosition;
    for (std::uint64_t left = step.differenceLength; left > 0;) {
      const std::size_t count =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, kBspatchPiece));
      difference_.read(piece_.data(), count);
      addOldBytes(oldPosition, count);
      emit(count);
      oldPosition += static_cast<std::int64_t>(count);  // cannot overflow: checked per entry
      left -= count;
    }
    for (std::uint64_t left = step.extraLength; left > 0;) {
      const std::size_t count =
          static_cast<std::size_t>(std::min<std::uint64_t>(left, kBspatchPiece));
      extra_.read(piece_.data(), count);
      emit(count);
      left -= count;
    }
  }

 private:
  void emit(std::size_t count) {
    // Runs before the piece is handed over, so a stop requested here withholds it.
    if (checkpoint_) checkpoint_();
    output_(piece_.data(), count);
  }

  // Adds the old bytes under piece_[0, count), skipping the part outside the old content.
  void addOldBytes(std::int64_t oldPosition, std::size_t count) {
    // With old position -3, count 10 and 5 old bytes, the overlap is old bytes 0 to 4, added to
    // piece_[3] to piece_[7]. The rest of the piece keeps its difference bytes unchanged.
    const std::int64_t from = std::max<std::int64_t>(oldPosition, 0);
    const std::int64_t to =
        std::min<std::int64_t>(oldPosition + static_cast<std::int64_t>(count), oldSize_);
    // A run wholly before or after the old content has no overlap, so nothing is read.
    if (from >= to) return;
    const auto length = static_cast<std::size_t>(to - from);
    old_.readAt(static_cast<std::uint64_t>(from), oldPiece_.data(), length);
    unsigned char* target = piece_.data() + (from - oldPosition);
    const unsigned char* source = oldPiece_.data();
    // The sum wraps modulo 256, as the format needs: 250 plus 10 gives 4.
    for (std::size_t i = 0; i < length; ++i)
      target[i] = static_cast<unsigned char>(target[i] + source[i]);
  }

  RandomAccessBytes& old_;
  std::int64_t oldSize_;
  BlockReader difference_;
  BlockReader extra_;
  const BspatchOutput& output_;
  const BspatchCheckpoint& checkpoint_;
  std::vector<unsigned char> piece_;
  std::vector<unsigned char> oldPiece_;
};

}  // namespace

std::uint64_t bspatch(RandomAccessBytes& old, RandomAccessBytes& patch, const BspatchOutput& output,
                      std::uint64_t maxNewSize, const BspatchCheckpoint& checkpoint) {
  // Old positions are signed 64-bit, so the old size must fit that type before StreamingApply
  // converts it.
  if (old.size() > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
    throw BspatchError("old content too large");
  }
  const PatchLayout layout = readHeader(patch, maxNewSize);
  // First pass: the whole control block is checked before anything goes out.
  forEachControlStep(patch, layout, checkpoint, [](const ControlStep&) {});
  // The first pass does not decode the difference and extra blocks, so damage there surfaces
  // during this second pass, when earlier pieces may already have gone out.
  StreamingApply streaming(old, patch, layout, output, checkpoint);
  forEachControlStep(patch, layout, checkpoint,
                     [&](const ControlStep& step) { streaming.apply(step); });
  return layout.newSize;
}

}  // namespace fzw
