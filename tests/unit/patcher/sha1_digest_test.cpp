/*
 * Compares SHA-1 digests, as lower-case hex, with known values, for input given in one call and
 * for input fed in pieces. An object can be used again, because reading its digest also starts the
 * next one.
 */
#include "patcher/sha1_digest.h"

#include <gtest/gtest.h>

#include <string>

namespace fzw {
namespace {

struct KnownDigest {
  std::string input;
  std::string digest;
};

TEST(Sha1DigestTest, MatchesPublishedDigests) {
  const KnownDigest cases[] = {
      {"", "da39a3ee5e6b4b0d3255bfef95601890afd80709"},
      {"abc", "a9993e364706816aba3e25717850c26c9cd0d89d"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "84983e441c3bd26ebaae4aa1f95129e5e54670f1"},
      {std::string(1000000, 'a'), "34aa973cd4c4daa4f61eeb2bdbad27316534016f"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(Sha1Digest::of(c.input.data(), c.input.size()), c.digest) << c.input.size();
  }
}

TEST(Sha1DigestTest, PiecesOfAnySizeGiveTheDigestOfTheWhole) {
  const std::string input(1000000, 'a');
  Sha1Digest digest;
  std::size_t offset = 0;
  // Pieces grow as 1, 4, 13, 40 and so on, so their edges fall at changing places in SHA-1's
  // 64-byte blocks. The thirteenth is cut to the 601426 bytes left.
  for (std::size_t piece = 1; offset < input.size(); piece = piece * 3 + 1) {
    const std::size_t size = std::min(piece, input.size() - offset);
    digest.update(input.data() + offset, size);
    offset += size;
  }
  EXPECT_EQ(digest.hexDigest(), "34aa973cd4c4daa4f61eeb2bdbad27316534016f");
}

TEST(Sha1DigestTest, StartsAfreshAfterEachDigest) {
  Sha1Digest digest;
  digest.update("abc", 3);
  ASSERT_EQ(digest.hexDigest(), "a9993e364706816aba3e25717850c26c9cd0d89d");
  // With no update in between, this is the digest of no input, not a repeat of the one for abc.
  EXPECT_EQ(digest.hexDigest(), "da39a3ee5e6b4b0d3255bfef95601890afd80709");
}

}  // namespace
}  // namespace fzw
