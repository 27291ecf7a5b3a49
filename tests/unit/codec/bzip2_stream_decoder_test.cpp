/*
 * Feeds bzip2 data to the decoder in pieces of a chosen size and collects what its callback
 * delivers. The output must not depend on where the pieces are split, and streams may follow one
 * another. Truncated input raises no error by itself, so a caller has to ask atStreamEnd after the
 * last feed; malformed input throws Bzip2Error.
 */
#include "codec/bzip2_stream_decoder.h"

#include <gtest/gtest.h>

#include <string>

#include "codec/bzip2_error.h"
#include "unit/codec/bzip2_test_data.h"

namespace fzw {
namespace {

using test::bzip2Compress;
using test::mixedBytes;

std::string decodeInPieces(const std::string& compressed, std::size_t piece, bool* ended) {
  std::string output;
  Bzip2StreamDecoder decoder(
      [&](const char* data, std::size_t size) { output.append(data, size); });
  // The last piece may be shorter: 1000 bytes in pieces of 300 go in as 300, 300, 300 and 100. A
  // piece size of 0 would loop forever.
  for (std::size_t offset = 0; offset < compressed.size(); offset += piece) {
    decoder.feed(compressed.data() + offset, std::min(piece, compressed.size() - offset));
  }
  *ended = decoder.atStreamEnd();
  return output;
}

// Several blocks (block size 1 = 100k) and an output larger than the decoder's buffer.
TEST(Bzip2StreamDecoderTest, DecodesWhateverThePieceSize) {
  const std::string original = mixedBytes(700000, 7);
  const std::string compressed = bzip2Compress(original, 1);
  // Single bytes split every header and code across feeds, while the two largest sizes pass the
  // whole input in one call.
  for (std::size_t piece : {std::size_t{1}, std::size_t{13}, std::size_t{4096},
                            std::size_t{1} << 20, compressed.size()}) {
    bool ended = false;
    EXPECT_EQ(decodeInPieces(compressed, piece, &ended), original) << "piece " << piece;
    EXPECT_TRUE(ended) << "piece " << piece;
  }
}

TEST(Bzip2StreamDecoderTest, DecodesConcatenatedStreamsOneAfterTheOther) {
  const std::string first = mixedBytes(5000, 1);
  const std::string second = mixedBytes(7000, 2);
  bool ended = false;
  // With pieces of 100 bytes, one feed can hold the end of the first stream and the start of the
  // second.
  EXPECT_EQ(decodeInPieces(bzip2Compress(first) + bzip2Compress(second), 100, &ended),
            first + second);
  EXPECT_TRUE(ended);
}

TEST(Bzip2StreamDecoderTest, AStreamCutShortIsNotAtItsEnd) {
  const std::string compressed = bzip2Compress(mixedBytes(50000, 3));
  // Starts as true so that the false checked below must come from the decoder.
  bool ended = true;
  decodeInPieces(compressed.substr(0, compressed.size() / 2), 512, &ended);
  EXPECT_FALSE(ended);
}

TEST(Bzip2StreamDecoderTest, RefusesInputThatIsNotAWellFormedStream) {
  const std::string good = bzip2Compress(mixedBytes(50000, 4));
  std::string flipped = good;
  flipped[flipped.size() / 2] = static_cast<char>(flipped[flipped.size() / 2] ^ 0x5a);
  // Bytes after a finished stream are accepted only if they begin another stream, so the trailing
  // junk is refused although all the real data came before it.
  const struct {
    const char* what;
    std::string input;
  } cases[] = {
      {"an HTML error page", "<html><body>404 Not Found</body></html>"},
      {"a damaged block", flipped},
      {"bytes after the end of the stream", good + "trailing junk"},
  };
  for (const auto& c : cases) {
    bool ended = false;
    EXPECT_THROW(decodeInPieces(c.input, 4096, &ended), Bzip2Error) << c.what;
  }
}

}  // namespace
}  // namespace fzw
