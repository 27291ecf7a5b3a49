/*
 * Compresses texts to xz and decodes them again, along with joined, cut, damaged and forged data
 * and the older lzma format. The decoder's contract depends on position: trouble in the first
 * stream throws LzmaError, while trouble after a complete stream ends the data and keeps the text
 * so far. A stream that is merely cut short is no error and gives the text decoded up to there.
 * Output size and declared dictionary size are both bounded.
 */
#include "accounts/xz_codec.h"

#include <gtest/gtest.h>
#include <lzma.h>

#include <cstdint>

#include "accounts/lzma_error.h"

namespace fzw {
namespace {

const std::string kText = R"([3, 0, {"alice": "Pbbxvr", "bob": null}])";
const std::string kOtherText = R"(["carol", "dave"])";

// The older lzma format, as other tools still write it.
std::string compressLzmaAlone(const std::string& text, std::uint32_t dictionarySize = 1 << 16) {
  lzma_options_lzma options;
  lzma_lzma_preset(&options, 0);
  // The preset fills in the whole options struct, so the dictionary size has to be set after it.
  options.dict_size = dictionarySize;
  lzma_stream stream = LZMA_STREAM_INIT;
  EXPECT_EQ(lzma_alone_encoder(&stream, &options), LZMA_OK);
  // The single lzma_code call below reaches LZMA_STREAM_END only if all the output fits, so the
  // buffer leaves 1024 bytes for the header and for text that does not shrink.
  std::string out(text.size() + 1024, '\0');
  stream.next_in = reinterpret_cast<const std::uint8_t*>(text.data());
  stream.avail_in = text.size();
  stream.next_out = reinterpret_cast<std::uint8_t*>(out.data());
  stream.avail_out = out.size();
  EXPECT_EQ(lzma_code(&stream, LZMA_FINISH), LZMA_STREAM_END);
  out.resize(stream.total_out);
  lzma_end(&stream);
  return out;
}

TEST(XzCodecTest, CompressWritesOneXzStreamWithCrc64AndPresetZeroLzma2) {
  const std::string packed = compress_xz(kText);
  // An xz file without any block is 32 bytes: a 12-byte header, an 8-byte index and a 12-byte
  // footer. More than that means a block exists, and the fixed offsets below stay in range.
  ASSERT_GT(packed.size(), 32u);
  // The literal is split because "\xFD7" would be read as one longer hex escape, and the length is
  // given because the magic ends in a zero byte.
  EXPECT_EQ(packed.substr(0, 6), std::string("\xFD"
                                             "7zXZ\0",
                                             6));
  EXPECT_EQ(packed.substr(6, 2), std::string("\x00\x04", 2)) << "stream flags: CRC-64";
  // Block header: size, flags (one filter, no sizes), LZMA2 (0x21) with one property byte
  // giving the 256 KiB dictionary of preset 0.
  EXPECT_EQ(packed.substr(13, 4), std::string("\x00\x21\x01\x0C", 4));
  // The footer repeats the stream flags just before its closing magic, so both ends of the file
  // must agree.
  EXPECT_EQ(packed.substr(packed.size() - 2), "YZ");
  EXPECT_EQ(packed.substr(packed.size() - 4, 2), std::string("\x00\x04", 2));
}

TEST(XzCodecTest, RoundTripsAnyBytes) {
  std::string binary;
  // 300000 bytes exceed the 256 KiB (262144-byte) dictionary, so the round trip also covers data
  // that outgrows it. The largest product, 299999 * 7919, still fits in 32 bits.
  for (unsigned i = 0; i < 300000; ++i) binary += static_cast<char>((i * 7919u) % 251u);
  for (const std::string& text : {std::string(), kText, std::string("\0\xff\x01", 3), binary}) {
    EXPECT_EQ(decompress_lzma(compress_xz(text)), text) << text.size();
  }
}

struct DecompressCase {
  // This becomes part of the test's name, so it may hold only letters, digits and underscores, and
  // must be unique among the cases.
  const char* name;
  std::string data;
  std::string expected;
};

class DecompressTest : public testing::TestWithParam<DecompressCase> {};

TEST_P(DecompressTest, GivesTheDecodedStreams) {
  EXPECT_EQ(decompress_lzma(GetParam().data), GetParam().expected);
}

// XOR with a nonzero value is certain to change the byte, and the middle keeps clear of the stream
// header and footer.
std::string corruptedPayload(std::string packed) {
  packed[packed.size() / 2] ^= 0x55;
  return packed;
}

// Constants in one file are initialised from top to bottom, so these must stay below the texts
// they compress.
const std::string kPacked = compress_xz(kText);
const std::string kOtherPacked = compress_xz(kOtherText);

INSTANTIATE_TEST_SUITE_P(
    Cases, DecompressTest,
    testing::Values(
        DecompressCase{"Empty", "", ""}, DecompressCase{"OneStream", kPacked, kText},
        DecompressCase{"TwoStreams", kPacked + kOtherPacked, kText + kOtherText},
        DecompressCase{"StreamThenGarbage", kPacked + "not a stream at all", kText},
        DecompressCase{"StreamThenDamagedStream", kPacked + corruptedPayload(kOtherPacked), kText},
        DecompressCase{"StreamThenZeroPadding", kPacked + std::string(8, '\0'), kText},
        // The footer (12 bytes) holds the end marker; all text precedes it.
        DecompressCase{"CutBeforeEndMarker", kPacked.substr(0, kPacked.size() - 12), kText},
        DecompressCase{"SecondStreamCutBeforeEndMarker",
                       kPacked + kOtherPacked.substr(0, kOtherPacked.size() - 12),
                       kText + kOtherText},
        DecompressCase{"OnlyAStreamHeader", kPacked.substr(0, 12), ""},
        DecompressCase{"OlderLzmaFormat", compressLzmaAlone(kText), kText},
        DecompressCase{"LzmaThenXz", compressLzmaAlone(kOtherText) + kPacked, kOtherText + kText}),
    [](const testing::TestParamInfo<DecompressCase>& info) { return info.param.name; });

TEST(XzCodecTest, StreamCutAnywhereGivesAPrefixOfItsText) {
  std::string text;
  for (int i = 0; i < 2000; ++i) text += "account" + std::to_string(i) + ", ";
  const std::string packed = compress_xz(text);
  for (std::size_t cut = 0; cut < packed.size(); cut += 97) {
    const std::string decoded = decompress_lzma(packed.substr(0, cut));
    // An empty result passes, as for a cut at 0. A result longer than the text fails, because
    // compare then sees different lengths.
    EXPECT_EQ(text.compare(0, decoded.size(), decoded), 0) << "cut at " << cut;
  }
}

TEST(XzCodecTest, DamagedFirstStreamThrows) {
  // The three inputs are no stream at all, a damaged payload, and a correct magic followed by bad
  // stream flags. The same payload damage in a second stream does not throw.
  for (const std::string& data : {std::string("[3, -1, {}]"), corruptedPayload(kPacked),
                                  std::string("\xFD"
                                              "7zXZ\0\x00\x09garbage",
                                              15)}) {
    EXPECT_THROW(decompress_lzma(data), LzmaError) << testing::PrintToString(data);
  }
}

TEST(XzCodecTest, RefusesOutputBeyondTheLimitAndForgedDictionaries) {
  // One byte over the limit, yet the repeated letter packs into less than 64 KiB, so the limit has
  // to count output and not input.
  const std::string bomb = compress_xz(std::string(kMaxDecompressedSize + 1, 'a'));
  EXPECT_LT(bomb.size(), 64u * 1024);
  EXPECT_THROW(decompress_lzma(bomb), LzmaError);
  EXPECT_EQ(decompress_lzma(kPacked + bomb), kText) << "a later oversize stream ends the data";

  // An lzma header may declare any dictionary; one of 4 GiB is refused, not allocated.
  std::string forged = compressLzmaAlone(kText);
  // Byte 0 of an lzma header holds the coding properties and bytes 1 to 4 the dictionary size, so
  // only the declared size changes here.
  forged.replace(1, 4, std::string("\xFF\xFF\xFF\xFF", 4));
  EXPECT_THROW(decompress_lzma(forged), LzmaError);
}

}  // namespace
}  // namespace fzw
