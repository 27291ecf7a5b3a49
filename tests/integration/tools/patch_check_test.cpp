// The publishing tool's check of a patch before it is published, on patches made by Debian's
// bsdiff (negative seeks, approximate matches, extra data): the apply agrees with bsdiff on what
// the new file is, and refuses a patch that gives anything else.
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "child_process.h"
#include "independent_checks.h"
#include "patch_check.h"
#include "publish_error.h"
#include "release_fixture.h"
#include "support/temp_dir.h"

namespace fzw::test {
namespace {

namespace fs = std::filesystem;
using publish::PatchCheck;
using publish::PublishError;
using ::testing::HasSubstr;

struct Pair {
  const char* name;
  std::string old;
  std::string newer;
};

// The order matters: RefusesADamagedPatch takes the third pair by index.
std::vector<Pair> pairs() {
  const std::string base = pseudoRandomBytes(100000, 21);
  // Moves the last 40,000 bytes to the front, then overwrites 300 bytes at 5000 and adds 3 to
  // every 700th byte from 100 on, so that the new file holds long stretches that match only
  // approximately and in another order.
  std::string edited = base.substr(60000) + base.substr(0, 60000);
  edited.replace(5000, 300, pseudoRandomBytes(300, 22));
  for (std::size_t i = 100; i < edited.size(); i += 700)
    edited[i] = static_cast<char>(edited[i] + 3);
  return {{"Growth", "old", "old content"},
          {"Shrink", base, base.substr(0, 10)},
          {"MovedAndEdited", base, edited},
          {"Text", std::string(5000, 'a') + "middle" + std::string(5000, 'b'),
           std::string(4000, 'b') + "start" + std::string(6000, 'a')}};
}

TEST(PatchCheckTest, AcceptsWhatBsdiffMeantAndNothingElse) {
  TempDir dir("fzw-patch-check-");
  for (const Pair& pair : pairs()) {
    SCOPED_TRACE(pair.name);
    writeFile(dir / "old", pair.old);
    writeFile(dir / "new", pair.newer);
    // Without this, the previous pair's patch could stand in if bsdiff wrote none.
    fs::remove(dir / "patch");
    ProcessResult made = runProcess(
        {"bsdiff", (dir / "old").string(), (dir / "new").string(), (dir / "patch").string()});
    ASSERT_EQ(made.exitCode, 0) << made.err;
    EXPECT_NO_THROW(PatchCheck::apply(dir / "old", dir / "patch", sha1Hex(pair.newer)));
    try {
      // The patch is intact and only the expected digest differs, so the refusal must come from
      // comparing the result. Another exception type would not be caught here and would fail the
      // test.
      PatchCheck::apply(dir / "old", dir / "patch", sha1Hex(pair.newer + "x"));
      ADD_FAILURE() << "a patch to other content was accepted";
    } catch (const PublishError& refused) {
      EXPECT_THAT(refused.what(), HasSubstr("does not give the new file"));
    }
  }
}

TEST(PatchCheckTest, RefusesADamagedPatch) {
  TempDir dir("fzw-patch-check-");
  const Pair pair = pairs()[2];
  writeFile(dir / "old", pair.old);
  writeFile(dir / "new", pair.newer);
  ASSERT_EQ(runProcess({"bsdiff", (dir / "old").string(), (dir / "new").string(),
                        (dir / "patch").string()})
                .exitCode,
            0);
  const std::string patch = readFile(dir / "patch");
  // Three kinds of damage: 20 bytes end inside the 32-byte bsdiff header, half the patch keeps the
  // header but loses compressed data, and the last changes only the eighth byte of the magic, from
  // 0 to 1.
  const std::string damaged[] = {patch.substr(0, 20), patch.substr(0, patch.size() / 2),
                                 "BSDIFF41" + patch.substr(8)};
  for (const std::string& bytes : damaged) {
    writeFile(dir / "damaged", bytes);
    EXPECT_THROW(PatchCheck::apply(dir / "old", dir / "damaged", sha1Hex(pair.newer)), PublishError)
        << bytes.size() << " bytes";
  }
}

}  // namespace
}  // namespace fzw::test
