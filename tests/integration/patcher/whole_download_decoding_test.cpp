// Whole downloads of several bzip2 blocks, decoded on more than one processor: the installed
// bytes are those `bzip2 -dc` gives, whether the download arrives in one go or is cut and
// resumed, and a download whose stream CRC is wrong never lands.
#include <gtest/gtest.h>

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "integration/patcher/mirror_fixture.h"
#include "integration/patcher/program_runner.h"
#include "integration/patcher/recording_owner.h"
#include "integration/patcher/staged_files.h"
#include "patcher/managed_file.h"
#include "support/range_mirror.h"
#include "unit/codec/bzip2_test_data.h"

namespace fzw {
namespace {

namespace fs = std::filesystem;
using test::fzwFilesIn;
using test::RangeMirror;
using test::RecordingOwner;
using Json = test::ContentTree::Json;

constexpr const char* kName = "data/world/gloamburg.pak";

class WholeDownloadDecodingTest : public test::MirrorFixture, public ::testing::Test {
 protected:
  WholeDownloadDecodingTest() : cutting_(content_.path() / "mirror") { trust(cutting_.server()); }

  std::unique_ptr<ManagedFile> makeFile(RecordingOwner& owner, const Json& entry) const {
    return std::make_unique<ManagedFile>(
        owner, kName, game_.path(), entry["hash"].get<std::string>(),
        entry["compHash"].get<std::string>(), entry["dl"].get<std::string>(),
        std::map<std::string, PatchDescriptor>{});
  }

  // What Debian's bzip2 makes of the published download.
  std::string referenceDecoding() {
    const fs::path out = scratch_ / "reference";
    test::runProgram({"bzip2", "-dc", tree_.downloadPath(kName).string()}, out);
    return test::readFile(out);
  }

  fs::path installed() const { return game_.path() / kName; }

  test::TempDir staging_{"fzw-staging-"};
  test::TempDir partials_{"fzw-partials-"};
  test::TempDir scratch_{"fzw-scratch-"};
  RangeMirror cutting_;
};

struct Download {
  const char* what;
  std::string content;
};

std::vector<Download> downloads() {
  // Four blocks of 900k each at least; the second kind holds a false block magic in each block.
  return {{"several blocks", test::mixedBytes(3200000, 41)},
          {"a false block magic in every block", test::bytesWithPlantedMagic(3200000, 42)}};
}

TEST_F(WholeDownloadDecodingTest, GivesWhatBzip2GivesInOneGoAndWhenCutAndResumed) {
  for (const Download& download : downloads()) {
    const Json entry = tree_.publish(kName, download.content);
    const std::string reference = referenceDecoding();
    ASSERT_TRUE(reference == download.content);
    for (const bool cut : {false, true}) {
      SCOPED_TRACE(std::string(download.what) + (cut ? ", cut and resumed" : ", in one go"));
      fs::remove_all(game_.path() / "data");
      std::vector<std::string> mirrors = {mirror()};
      const std::size_t cutsBefore = cutting_.rangesAsked(entry["dl"].get<std::string>()).size();
      if (cut) {
        // The first mirror stops after 55 % of the download; the next one sends the rest.
        const std::string dl = entry["dl"].get<std::string>();
        cutting_.setRule(dl, {fs::file_size(tree_.downloadPath(kName)) * 55 / 100});
        mirrors.insert(mirrors.begin(), cutting_.url());
      }
      RecordingOwner owner(mirrors, staging_.path(), partials_.path() / ".partial");
      makeFile(owner, entry)->update();
      EXPECT_TRUE(test::readFile(installed()) == reference);
      if (cut) {
        EXPECT_EQ(cutting_.rangesAsked(entry["dl"].get<std::string>()).size(), cutsBefore + 1);
      }
      EXPECT_TRUE(fzwFilesIn(game_.path()).empty());
    }
  }
}

// Every block is sound, so only the CRC over the whole stream can tell.
TEST_F(WholeDownloadDecodingTest, AStreamWithAWrongCrcNeverLands) {
  const std::string content = test::mixedBytes(2000000, 43);
  const Json entry = tree_.publish(kName, content);
  std::string download = test::readFile(tree_.downloadPath(kName));
  // The stream CRC is the last 32 bits before the padding: find the end-of-stream magic.
  std::size_t crcBit = 0;
  for (std::size_t bit = download.size() * 8 - 80; bit > 0 && crcBit == 0; --bit) {
    std::uint64_t value = 0;
    for (std::size_t i = 0; i < 48; ++i) {
      value = (value << 1) |
              ((static_cast<unsigned char>(download[(bit + i) / 8]) >> (7 - (bit + i) % 8)) & 1u);
    }
    if (value == 0x177245385090ull) crcBit = bit + 48;
  }
  ASSERT_NE(crcBit, 0u);
  download[(crcBit + 9) / 8] =
      static_cast<char>(download[(crcBit + 9) / 8] ^ (0x80 >> ((crcBit + 9) % 8)));
  tree_.overwriteDownload(kName, download);

  RecordingOwner owner({mirror()}, staging_.path(), partials_.path() / ".partial");
  EXPECT_ANY_THROW(makeFile(owner, entry)->update());
  EXPECT_FALSE(fs::exists(installed()));
  EXPECT_TRUE(fzwFilesIn(game_.path()).empty());
}

}  // namespace
}  // namespace fzw
