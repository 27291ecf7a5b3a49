#include "patcher/partial_download.h"

#include <gtest/gtest.h>

#include <string>

#include "core/process_closing.h"
#include "net/transport_error.h"
#include "support/temp_dir.h"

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

}  // namespace
}  // namespace fzw
