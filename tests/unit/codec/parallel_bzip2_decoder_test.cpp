#include "codec/parallel_bzip2_decoder.h"

#include <gtest/gtest.h>

#include <optional>
#include <random>
#include <string>
#include <vector>

#include "codec/bzip2_block_decoding.h"
#include "codec/bzip2_error.h"
#include "codec/bzip2_stream_decoder.h"
#include "unit/codec/bzip2_test_data.h"
#include "unit/codec/crafted_bzip2_stream.h"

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
  std::uint64_t work = 0;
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
  result.work = decoder.bytesDecoded();
  return result;
}

// What libbz2 makes of `compressed`: its output, or nothing when it refuses it.
std::optional<std::string> libbz2Output(const std::string& compressed) {
  std::string output;
  try {
    Bzip2StreamDecoder decoder(
        [&](const char* data, std::size_t size) { output.append(data, size); });
    decoder.feed(compressed.data(), compressed.size());
    if (!decoder.atStreamEnd()) return std::nullopt;
  } catch (const Bzip2Error&) {
    return std::nullopt;
  }
  return output;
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

// Blocks start at every bit alignment; the last block of a stream, cut at a false magic, is only
// followed up to its end (not a bit short of it) when libbz2 is given the bits after it too.
TEST(ParallelBzip2DecoderTest, JoinsFalseMagicBlocksAtEveryAlignment) {
  for (std::size_t size = 150000; size < 150000 + 12 * 7919; size += 7919) {
    const std::string planted = bytesWithPlantedMagic(size, static_cast<std::uint32_t>(size));
    const std::string compressed = bzip2Compress(planted, 1);
    ProcessorBudget budget(2);
    const Decoded decoded = decodeInPieces(compressed, compressed.size(), budget);
    EXPECT_TRUE(decoded.output == planted) << size;
    EXPECT_TRUE(decoded.ended) << size;
  }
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

// A body of nothing but block magics after a stream header: every piece is cut at a false
// boundary. libbz2 refuses it 13 bytes into the block; decoding the joined head again from its
// start at every magic took seconds per 100 KiB and refused nothing before 4 MiB.
TEST(ParallelBzip2DecoderTest, RefusesABodyOfBlockMagicsAsSoonAsLibbz2Does) {
  for (const std::size_t size : {std::size_t{128} << 10, std::size_t{1} << 20}) {
    std::string body = "BZh9";
    while (body.size() < size) body += "\x31\x41\x59\x26\x53\x59";
    ASSERT_FALSE(libbz2Output(body));
    ProcessorBudget budget(2);
    ParallelBzip2Decoder decoder([](const char*, std::size_t) {}, budget);
    constexpr std::size_t kPiece = 16384;
    std::size_t fed = 0;
    EXPECT_THROW(
        {
          for (; fed < body.size(); fed += kPiece) {
            decoder.feed(body.data() + fed, std::min(kPiece, body.size() - fed));
          }
        },
        Bzip2Error)
        << size;
    EXPECT_EQ(fed, 0u) << "refused within the first piece";
    EXPECT_LE(decoder.bytesDecoded(), 2 * kPiece) << size;
  }
}

std::vector<unsigned> repeatedMagic(std::size_t times) {
  std::vector<unsigned> symbols;
  for (std::size_t i = 0; i < times; ++i) {
    for (const unsigned symbol : test::CraftedBzip2Stream::magic()) symbols.push_back(symbol);
  }
  symbols.push_back(test::CraftedBzip2Stream::kEndOfBlock);
  return symbols;
}

// A valid block whose coded symbols spell the block magic thousands of times: libbz2 takes it,
// and so must this decoder, with work in proportion to the input (reading the joined head again
// at every false boundary costs the square of it).
TEST(ParallelBzip2DecoderTest, FollowsABlockThroughThousandsOfFalseMagicsInLinearWork) {
  for (const std::size_t magics : {std::size_t{2000}, std::size_t{20000}}) {
    const std::string compressed = test::CraftedBzip2Stream(9, repeatedMagic(magics), 0).stream();
    const std::optional<std::string> reference = libbz2Output(compressed);
    ASSERT_TRUE(reference);
    ProcessorBudget budget(2);
    const Decoded decoded = decodeInPieces(compressed, 4096, budget);
    EXPECT_TRUE(decoded.output == *reference) << magics;
    EXPECT_TRUE(decoded.ended);
    EXPECT_GE(decoded.joined, magics);
    EXPECT_LE(decoded.work, 6 * compressed.size()) << magics << " magics";
  }
}

// Where the first block magic after the stream's first block magic starts.
std::uint64_t falseMagicBit(const std::string& compressed) {
  for (std::uint64_t bit = 33; bit + 48 <= compressed.size() * 8; ++bit) {
    if (bitsAt(compressed, bit, 48) == kBzip2BlockMagic) return bit;
  }
  throw std::runtime_error("no false magic");
}

// A block of a long run that is cut at a false magic right before its end: the piece before
// the magic, read by libbz2 with an end of stream after it, ends a block of its own within
// that end's bits and decodes to more than the decoder holds, then fails its CRC. None of that
// output may go out: the block is whole only with the piece after the magic.
TEST(ParallelBzip2DecoderTest, ABlockOverTheHeldOutputCutAtAFalseMagicSendsOnlyItsWholeOutput) {
  std::vector<unsigned> symbols = test::CraftedBzip2Stream::run(200000);
  symbols.push_back(2);  // one other byte, so that the block does not end in a run
  for (const unsigned symbol : test::CraftedBzip2Stream::magic()) symbols.push_back(symbol);
  symbols.push_back(test::CraftedBzip2Stream::kEndOfBlock);
  const std::optional<std::string> compressed = test::CraftedBzip2Stream(9, symbols, 0).stream();
  BitRange cut;
  cut.startBit = 32;
  cut.endBit = falseMagicBit(*compressed);
  cut.bytes.assign(compressed->begin() + 4, compressed->begin() + (cut.endBit + 7) / 8);
  std::size_t held = 0;
  ASSERT_EQ(decodeBzip2Block(cut, 9,
                             [&](const char*, std::size_t size) {
                               held += size;
                               return held <= ParallelBzip2Decoder::kMaxHeldOutput;
                             }),
            BlockOutcome::kTooLarge);
  ASSERT_EQ(decodeBzip2Block(cut, 9, [](const char*, std::size_t) { return true; }),
            BlockOutcome::kInvalid);
  const std::optional<std::string> reference = libbz2Output(*compressed);
  ASSERT_TRUE(reference);
  ASSERT_GT(reference->size(), ParallelBzip2Decoder::kMaxHeldOutput);
  for (const std::size_t piece : {std::size_t{4096}, compressed->size()}) {
    ProcessorBudget budget(2);
    const Decoded decoded = decodeInPieces(*compressed, piece, budget);
    EXPECT_EQ(decoded.output.size(), reference->size()) << piece;
    EXPECT_TRUE(decoded.output == *reference) << piece;
    EXPECT_GE(decoded.joined, 1u);
  }
}

// The checkpoint runs between the output pieces of a block too large to hold, with the output
// so far, and may stop the decoding there: a block of 30 MB stops within a piece of it.
TEST(ParallelBzip2DecoderTest, ACheckpointThatThrowsStopsALongBlock) {
  const std::string runs(30u << 20, 'z');
  const std::string compressed = bzip2Compress(runs, 9);
  ProcessorBudget budget(2);
  std::uint64_t output = 0;
  std::uint64_t lastSeen = 0;
  ParallelBzip2Decoder decoder([&](const char*, std::size_t size) { output += size; }, budget);
  struct Stop {};
  decoder.setCheckpoint([&](std::uint64_t outputBytes) {
    EXPECT_EQ(outputBytes, output);
    lastSeen = outputBytes;
    if (outputBytes >= (std::uint64_t{8} << 20)) throw Stop{};
  });
  EXPECT_THROW(decoder.feed(compressed.data(), compressed.size()), Stop);
  EXPECT_EQ(lastSeen, output);
  EXPECT_LT(output, std::uint64_t{9} << 20);
}

// A "BZh1" stream allows blocks of 100,000 bytes: one of 500,000 is refused, as libbz2 does.
TEST(ParallelBzip2DecoderTest, RefusesABlockLargerThanItsStreamsLevelAllows) {
  std::string compressed = bzip2Compress(mixedBytes(500000, 13), 9);
  ASSERT_TRUE(libbz2Output(compressed));
  compressed[3] = '1';
  ASSERT_FALSE(libbz2Output(compressed));
  for (std::size_t piece : {std::size_t{4093}, compressed.size()}) {
    ProcessorBudget budget(2);
    EXPECT_THROW(decodeInPieces(compressed, piece, budget), Bzip2Error) << piece;
  }
}

}  // namespace
}  // namespace fzw
