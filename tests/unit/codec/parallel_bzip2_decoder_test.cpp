#include "codec/parallel_bzip2_decoder.h"

#include <gtest/gtest.h>

#include <random>
#include <string>
#include <vector>

#include "codec/bzip2_block_decoding.h"
#include "codec/bzip2_error.h"
#include "unit/codec/bzip2_test_data.h"

namespace fzw {
namespace {

using test::bitsAt;
using test::bytesWithPlantedMagic;
using test::bzip2Compress;
using test::mixedBytes;

struct Decoded {
  std::string output;
  bool ended = false;
  std::size_t joined = 0;
};

Decoded decodeInPieces(const std::string& compressed, std::size_t piece, ProcessorBudget& budget) {
  Decoded result;
  ParallelBzip2Decoder decoder(
      [&](const char* data, std::size_t size) { result.output.append(data, size); }, budget);
  for (std::size_t offset = 0; offset < compressed.size(); offset += piece) {
    decoder.feed(compressed.data() + offset, std::min(piece, compressed.size() - offset));
  }
  result.ended = decoder.atStreamEnd();
  result.joined = decoder.joinedPieces();
  return result;
}

struct Case {
  const char* what;
  std::string original;
  std::string compressed;
};

std::vector<Case> cases() {
  const std::string mixed = mixedBytes(700000, 7);
  const std::string second = mixedBytes(250000, 8);
  const std::string planted = bytesWithPlantedMagic(400000);
  // 30 MB of one byte: a block that decodes to far more than the decoder holds at once.
  const std::string runs = std::string(30u << 20, 'z') + mixed.substr(0, 1000);
  return {
      {"several blocks", mixed, bzip2Compress(mixed, 1)},
      {"one block", "lamp", bzip2Compress("lamp")},
      {"empty", "", bzip2Compress("")},
      {"concatenated streams, one empty", mixed + second,
       bzip2Compress(mixed, 1) + bzip2Compress("") + bzip2Compress(second, 2)},
      {"false block magic in every block", planted, bzip2Compress(planted, 1)},
      {"block larger than the held output", runs, bzip2Compress(runs, 9)},
  };
}

TEST(ParallelBzip2DecoderTest, GivesTheOriginalBytesWhateverThePieceSize) {
  for (const Case& c : cases()) {
    for (std::size_t piece : {std::size_t{1}, std::size_t{4093}, std::size_t{1} << 20}) {
      if (piece == 1 && c.compressed.size() > 200000) continue;  // a minute of single bytes
      SCOPED_TRACE(std::string(c.what) + ", piece " + std::to_string(piece));
      ProcessorBudget budget(2);
      const Decoded decoded = decodeInPieces(c.compressed, piece, budget);
      EXPECT_TRUE(decoded.output == c.original);
      EXPECT_EQ(decoded.output.size(), c.original.size());
      EXPECT_TRUE(decoded.ended);
      EXPECT_LE(budget.peakInUse(), 2u);
    }
  }
}

TEST(ParallelBzip2DecoderTest, JoinsPiecesCutAtAPlantedFalseMagic) {
  const std::string planted = bytesWithPlantedMagic(400000);
  const std::string compressed = bzip2Compress(planted, 1);
  // The fixture really holds the magic where no block starts: after the header's magic (48),
  // CRC (32), randomised flag (1) and origin pointer (24) of the first block at bit 32.
  ASSERT_EQ(bitsAt(compressed, 32 + 48 + 32 + 1 + 24, 48), kBzip2BlockMagic);
  ProcessorBudget budget(2);
  const Decoded decoded = decodeInPieces(compressed, 65536, budget);
  EXPECT_TRUE(decoded.output == planted);
  // At least one false boundary per block (100k each).
  EXPECT_GE(decoded.joined, 4u);
}

TEST(ParallelBzip2DecoderTest, HelpersOnlyUseProcessorsThatAreFree) {
  const std::string original = mixedBytes(900000, 3);
  const std::string compressed = bzip2Compress(original, 1);
  // Two workers busy on a two-processor budget: no helper may decode, the feeding thread does
  // it all.
  ProcessorBudget budget(2);
  ProcessorBudget::WorkerClaim first(budget);
  ProcessorBudget::WorkerClaim second(budget);
  const Decoded decoded = decodeInPieces(compressed, 1 << 16, budget);
  EXPECT_TRUE(decoded.output == original);
  EXPECT_EQ(budget.peakInUse(), 2u);
}

// Where the CRC after the end-of-stream magic starts.
std::uint64_t streamCrcBit(const std::string& compressed) {
  return test::endOfStreamBit(compressed) + 48;
}

std::string flipBit(std::string bytes, std::uint64_t bit) {
  bytes[bit / 8] = static_cast<char>(bytes[bit / 8] ^ (0x80 >> (bit % 8)));
  return bytes;
}

TEST(ParallelBzip2DecoderTest, DamagedInputFails) {
  const std::string original = mixedBytes(700000, 9);
  const std::string compressed = bzip2Compress(original, 1);
  const std::vector<std::pair<const char*, std::string>> damaged = {
      {"a bit flipped inside a block", flipBit(compressed, 8 * (compressed.size() / 2) + 3)},
      {"stream CRC wrong, blocks fine", flipBit(compressed, streamCrcBit(compressed) + 5)},
      {"not bzip2 at all", "<html>mirror error page</html>" + std::string(5000, ' ')},
      {"garbage after the stream", compressed + "trailing rubbish that is no stream"},
  };
  for (const auto& [what, input] : damaged) {
    for (std::size_t piece : {std::size_t{4093}, input.size()}) {
      ProcessorBudget budget(2);
      EXPECT_THROW(decodeInPieces(input, piece, budget), Bzip2Error) << what << ", piece " << piece;
    }
  }
}

TEST(ParallelBzip2DecoderTest, ACutStreamGivesAPrefixAndNoEnd) {
  const std::string original = mixedBytes(700000, 11);
  const std::string compressed = bzip2Compress(original, 1);
  for (std::size_t length : {std::size_t{3}, compressed.size() / 2, compressed.size() - 1}) {
    ProcessorBudget budget(2);
    const Decoded decoded = decodeInPieces(compressed.substr(0, length), 4096, budget);
    EXPECT_FALSE(decoded.ended) << length;
    EXPECT_EQ(decoded.output, original.substr(0, decoded.output.size())) << length;
  }
}

}  // namespace
}  // namespace fzw
