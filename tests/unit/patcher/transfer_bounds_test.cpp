#include <gtest/gtest.h>

#include <cstdint>
#include <limits>

#include "patcher/disk_reserve.h"
#include "patcher/transfer_bounds.h"

namespace fzw {
namespace {

constexpr std::uint64_t kMax = std::numeric_limits<std::uint64_t>::max();
constexpr std::uint64_t kMiB = 1024 * 1024;
constexpr std::uint64_t kGiB = 1024 * kMiB;

// The bounds are arithmetic on announced sizes: a genuine 8 GiB file must pass, a body past its
// announced size by more than the margin must not, and no figure may wrap.
TEST(TransferBoundsTest, AWholeDownloadMayReachItsAnnouncedSizeAndALittleMore) {
  const struct {
    std::uint64_t announced;
    std::uint64_t bound;
  } cases[] = {
      {1, 1 + 65536},    {1000, 1000 + 10 + 65536}, {8 * kGiB, 8 * kGiB + 8 * kGiB / 100 + 65536},
      {kMax - 10, kMax},  // saturates instead of wrapping
      {0, kMax},          // nothing announced: no bound
  };
  for (const auto& c : cases) {
    EXPECT_EQ(transfer_bounds::wholeBody(c.announced), c.bound) << c.announced;
    EXPECT_GE(transfer_bounds::wholeBody(c.announced), c.announced);
  }
}

TEST(TransferBoundsTest, APatchIsBoundByTheWholeDownloadAndByItsCompressionRatio) {
  EXPECT_EQ(transfer_bounds::patchBody(8 * kGiB), 16 * kGiB + kMiB);
  EXPECT_EQ(transfer_bounds::patchBody(0), kMax);
  EXPECT_EQ(transfer_bounds::patchBody(kMax / 2 + 1), kMax);
  // A bomb of a kilobyte may inflate to barely more than a megabyte before it is refused...
  EXPECT_EQ(transfer_bounds::decodedPatch(1024), 4096 + kMiB);
  // ...while a genuine patch, whose blocks are compressed already, stays near its own size.
  EXPECT_EQ(transfer_bounds::decodedPatch(100 * kMiB), 400 * kMiB + kMiB);
  EXPECT_EQ(transfer_bounds::decodedPatch(kMax / 3), kMax);
}

// The free space a download leaves: 2 % of a small filesystem, never more than 1 GiB, so that a
// fairly full large disk can still take the game's files.
TEST(TransferBoundsTest, TheDiskReserveIsTheSmallerOfOneGibAndTwoPercent) {
  struct Case {
    std::uint64_t capacity;
    std::uint64_t reserve;
  };
  const Case cases[] = {
      {0, 0},       {10 * kGiB, 10 * kGiB / 100 * 2}, {50 * kGiB, kGiB}, {1000 * kGiB, kGiB},
      {kMax, kGiB},
  };
  for (const Case& c : cases)
    EXPECT_EQ(DiskReserve{}.bytesFor(c.capacity), c.reserve) << c.capacity;
  EXPECT_EQ(DiskReserve{5 * kMiB}.bytesFor(1000 * kGiB), 5 * kMiB);
}

}  // namespace
}  // namespace fzw
