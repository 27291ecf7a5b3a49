/*
 * Runs the two walks over a block's links, walkLinkByLink and walkInStretches, and checks that
 * they agree. linkedEntries turns a byte string into linked entries, walked hands a copy of them
 * to either walk and gathers the pieces it puts out, and the results are compared from several
 * origins. The inputs come from fixed seeds and patterns, so a failing case repeats on the next
 * run. The last test has the sink refuse a piece and checks that the walk ends there.
 */
#include "codec/inverse_transform_walk.h"

#include <gtest/gtest.h>

#include <array>
#include <random>
#include <string>
#include <vector>

namespace fzw {
namespace {

// Entries holding `bytes`, linked as a block's would be. Any bytes give a valid permutation,
// but most give several cycles, as a damaged or periodic block does.
std::vector<std::uint32_t> linkedEntries(const std::string& bytes) {
  std::vector<std::uint32_t> entries(bytes.size());
  std::array<std::uint32_t, 256> counts{};
  for (std::size_t i = 0; i < bytes.size(); ++i) {
    // Going through unsigned char keeps bytes from 0x80 up within 128..255; a negative char would
    // become a huge index into counts.
    entries[i] = static_cast<unsigned char>(bytes[i]);
    ++counts[entries[i]];
  }
  linkInverseTransform(entries.data(), static_cast<std::uint32_t>(entries.size()), counts);
  return entries;
}

// The entries are taken by value, so a walk that changes them can't spoil the caller's vector for
// the next walk.
template <typename Walk>
std::string walked(std::vector<std::uint32_t> entries, std::uint32_t origin, Walk walk) {
  std::string output;
  const bool complete = walk(entries.data(), static_cast<std::uint32_t>(entries.size()), origin,
                             [&](const unsigned char* data, std::size_t size) {
                               output.append(reinterpret_cast<const char*>(data), size);
                               return true;
                             });
  EXPECT_TRUE(complete);
  return output;
}

// The bytes are 0 to alphabet - 1, so an alphabet of 2 gives only 0 and 1; it must not be 0, as it
// is a divisor.
std::string randomBytes(std::size_t size, unsigned alphabet, std::uint32_t seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  for (char& byte : bytes) byte = static_cast<char>(generator() % alphabet);
  return bytes;
}

// The pattern must not be empty, or the loop never ends. The last copy is cut to fit: 5 bytes
// repeated to 300001 make 60000 whole copies and one byte more.
std::string repeated(const std::string& pattern, std::size_t size) {
  std::string bytes;
  while (bytes.size() < size) bytes += pattern;
  bytes.resize(size);
  return bytes;
}

// Walking in stretches must give exactly the bytes of walking link by link (libbz2's way),
// whatever cycles the links form.
TEST(InverseTransformWalkTest, StretchesGiveTheBytesOfTheLinkByLinkWalk) {
  const std::vector<std::pair<const char*, std::string>> cases = {
      {"one entry", "q"},
      {"fewer entries than stretches", randomBytes(40, 3, 1)},
      {"random bytes", randomBytes(300000, 256, 2)},
      {"two byte values", randomBytes(300000, 2, 3)},
      {"one byte value: every entry its own cycle", std::string(70000, 'z')},
      {"periodic", repeated("zzzz\xfb", 300001)},
      {"long period", repeated(randomBytes(9999, 256, 4), 400000)},
  };
  for (const auto& [what, bytes] : cases) {
    const std::vector<std::uint32_t> entries = linkedEntries(bytes);
    // The origins are the first entry, one a third of the way in and the last: 0, 13 and 39 for 40
    // bytes. For a single entry all three are 0.
    for (const std::uint32_t origin :
         {std::uint32_t{0}, static_cast<std::uint32_t>(bytes.size() / 3),
          static_cast<std::uint32_t>(bytes.size() - 1)}) {
      SCOPED_TRACE(std::string(what) + ", origin " + std::to_string(origin));
      const std::string expected = walked(entries, origin, walkLinkByLink);
      EXPECT_EQ(expected.size(), bytes.size());
      EXPECT_TRUE(walked(entries, origin, walkInStretches) == expected);
    }
  }
}

TEST(InverseTransformWalkTest, StopsWhenTheSinkRefuses) {
  std::vector<std::uint32_t> entries = linkedEntries(randomBytes(300000, 256, 5));
  std::size_t pieces = 0;
  // The sink takes two pieces and refuses the third. A walk that went on after the refusal would
  // push the count past 3.
  EXPECT_FALSE(walkInStretches(entries.data(), static_cast<std::uint32_t>(entries.size()), 7,
                               [&](const unsigned char*, std::size_t) { return ++pieces < 3; }));
  EXPECT_EQ(pieces, 3u);
}

}  // namespace
}  // namespace fzw
