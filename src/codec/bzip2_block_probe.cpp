#include "codec/bzip2_block_probe.h"

#include <bzlib.h>

#include <stdexcept>
#include <vector>

#include "codec/bzip2_block_decoding.h"

namespace fzw {

struct Bzip2BlockProbeState {
  bz_stream stream{};
  std::uint64_t bytesGiven = 0;  // of the block, shifted to byte alignment
  Bzip2BlockProbe::Verdict verdict = Bzip2BlockProbe::Verdict::kNeedsMore;

  // Gives `size` bytes to libbz2 and lets it read them, one byte of output room at most.
  void give(unsigned char* data, std::size_t size) {
    char output = 0;
    stream.next_in = reinterpret_cast<char*>(data);
    stream.avail_in = static_cast<unsigned>(size);
    while (verdict == Bzip2BlockProbe::Verdict::kNeedsMore) {
      stream.next_out = &output;
      stream.avail_out = 1;
      const int code = BZ2_bzDecompress(&stream);
      // Output (a byte may come with an error: the block's CRC is checked at its end).
      if (stream.total_out_lo32 > 0 || stream.total_out_hi32 > 0) {
        verdict = Bzip2BlockProbe::Verdict::kEnded;
      } else if (code != BZ_OK) {
        verdict = Bzip2BlockProbe::Verdict::kRefused;
      } else if (stream.avail_in == 0) {
        break;
      }
    }
  }
};

Bzip2BlockProbe::Bzip2BlockProbe(unsigned level)
    : state_(std::make_unique<Bzip2BlockProbeState>()) {
  if (BZ2_bzDecompressInit(&state_->stream, 0, 0) != BZ_OK) {
    throw std::runtime_error("cannot start a bzip2 decoder");
  }
  const std::uint32_t header = bzip2StreamHeader(level);
  unsigned char bytes[4] = {
      static_cast<unsigned char>(header >> 24), static_cast<unsigned char>(header >> 16),
      static_cast<unsigned char>(header >> 8), static_cast<unsigned char>(header)};
  state_->give(bytes, sizeof bytes);
}

Bzip2BlockProbe::~Bzip2BlockProbe() {
  BZ2_bzDecompressEnd(&state_->stream);
}

Bzip2BlockProbe::Verdict Bzip2BlockProbe::follow(const BitRange& block, unsigned char following) {
  Bzip2BlockProbeState& s = *state_;
  if (s.verdict != Verdict::kNeedsMore) return s.verdict;
  const unsigned shift = static_cast<unsigned>(block.startBit % 8);
  const std::size_t available = block.bytes.size();
  if (available <= s.bytesGiven) return s.verdict;
  std::vector<unsigned char> shifted;
  shifted.reserve(available - s.bytesGiven);
  // A shifted byte takes the low bits of one input byte and the high bits of the next.
  for (auto i = static_cast<std::size_t>(s.bytesGiven); i < available; ++i) {
    const unsigned next = i + 1 < available ? block.bytes[i + 1] : following;
    const unsigned high = static_cast<unsigned>(block.bytes[i]) << shift;
    const unsigned low = shift == 0 ? 0u : next >> (8 - shift);
    shifted.push_back(static_cast<unsigned char>((high | low) & 0xffu));
  }
  s.bytesGiven = available;
  s.give(shifted.data(), shifted.size());
  return s.verdict;
}

std::uint64_t Bzip2BlockProbe::bitsGiven() const {
  return state_->bytesGiven * 8;
}

}  // namespace fzw
