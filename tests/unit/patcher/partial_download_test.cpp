#include "patcher/partial_download.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <limits>
#include <string>

#include "core/process_closing.h"
#include "net/transport_error.h"
#include "patcher/free_space_guard.h"
#include "support/temp_dir.h"
#include "unit/codec/bzip2_test_data.h"

namespace fzw {
namespace {

class PartialDownloadTest : public ::testing::Test {
 protected:
  PartialDownloadTest() { ProcessClosing::resetForTesting(); }
  ~PartialDownloadTest() override { ProcessClosing::resetForTesting(); }

  test::TempDir folder_;
};

// A partial of many pieces is replayed into the decoder before its download goes on; closing the
// window stops the replay at its next piece, as a transfer is cut short, and the partial stays for
// the next start.
TEST_F(PartialDownloadTest, ClosingStopsAReplayAndKeepsThePartial) {
  const std::string body(4u << 20, 'p');
  {
    PartialDownload writing(folder_.path(), std::string(40, 'c'), "files/map.bz2", "map.dat");
    writing.startOver();
    writing.append(body.data(), body.size());
    writing.keep(std::uint64_t{1} << 30);
  }
  PartialDownload partial(folder_.path(), std::string(40, 'c'), "files/map.bz2", "map.dat");
  ASSERT_EQ(partial.heldBytes(), body.size());
  std::size_t pieces = 0;
  std::size_t replayed = 0;
  EXPECT_THROW(partial.replay(body.size(),
                              [&](const char*, std::size_t size) {
                                replayed += size;
                                if (++pieces == 2) ProcessClosing::begin();
                              }),
               TransportError);
  EXPECT_EQ(pieces, 2u);
  EXPECT_LT(replayed, body.size());
  EXPECT_EQ(partial.heldBytes(), body.size());
}

// A filesystem at its reserve stops the partial from growing, but the bytes it holds stay: they
// are a prefix of the body, and the next run goes on from them once the player has freed space.
TEST_F(PartialDownloadTest, TheReserveStopsThePartialAndKeepsWhatItHolds) {
  // A reserve no filesystem can keep: met at the first look at the free space, which comes once
  // a check interval of bytes has been written.
  const DiskReserve unreachable{std::numeric_limits<std::uint64_t>::max()};
  const std::string body = test::mixedBytes(FreeSpaceGuard::kDefaultCheckInterval + (1u << 20), 3);
  constexpr std::size_t kPiece = 65536;
  PartialDownload partial(folder_.path(), std::string(40, 'c'), "files/map.bz2", "map.dat",
                          unreachable);
  partial.startOver();
  for (std::size_t at = 0; at < body.size(); at += kPiece) {
    partial.append(body.data() + at, std::min(kPiece, body.size() - at));
  }
  partial.keep(std::uint64_t{1} << 30);

  // Every piece before the one that crossed the interval, and nothing after it.
  const std::uint64_t before = FreeSpaceGuard::kDefaultCheckInterval - kPiece;
  ASSERT_EQ(partial.heldBytes(), before);
  EXPECT_EQ(test::readFile(*partial.path()), body.substr(0, before));
}

}  // namespace
}  // namespace fzw
