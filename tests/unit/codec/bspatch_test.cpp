#include "codec/bspatch.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <limits>
#include <string>

#include "codec/bspatch_error.h"
#include "codec/memory_bytes.h"
#include "unit/codec/bsdiff_patch_builder.h"

namespace fzw {
namespace {

using test::bzip2Compress;
using test::compressedPatch;
using test::ControlEntry;
using test::PatchParts;

std::string applyPatch(const std::string& old, const std::string& patch,
                       std::uint64_t maxNewSize = kDefaultMaxPatchedSize,
                       std::string* writtenBeforeFailure = nullptr) {
  MemoryBytes oldBytes(old.data(), old.size());
  MemoryBytes patchBytes(patch.data(), patch.size());
  std::string result;
  try {
    const std::uint64_t size = bspatch(
        oldBytes, patchBytes,
        [&](const unsigned char* data, std::size_t count) {
          EXPECT_LE(count, kBspatchPiece);
          result.append(reinterpret_cast<const char*>(data), count);
        },
        maxNewSize);
    EXPECT_EQ(size, result.size());
  } catch (...) {
    if (writtenBeforeFailure) *writtenBeforeFailure = result;
    throw;
  }
  return result;
}

TEST(BspatchTest, AddsDifferencesToOldBytesAndInsertsExtraBytes) {
  // "Gloamburg" -> "Gloomburg!!": one changed byte, then two new bytes.
  const std::string old = "Gloamburg";
  std::string difference(9, '\0');
  difference[3] = static_cast<char>('o' - 'a');
  const auto parts = compressedPatch({{9, 2, 0}}, difference, "!!", 11);
  EXPECT_EQ(applyPatch(old, parts.build()), "Gloomburg!!");
}

TEST(BspatchTest, OldPositionsOutsideTheOldContentAddNothing) {
  // The first entry only seeks before the start; the run then covers 2 bytes before the old
  // content, all 4 old bytes and 2 bytes after it.
  const std::string old = "\x10\x20\x30\x40";
  const auto parts = compressedPatch({{0, 0, -2}, {8, 0, 0}}, std::string(8, '\x01'), "", 8);
  EXPECT_EQ(applyPatch(old, parts.build()), std::string("\x01\x01\x11\x21\x31\x41\x01\x01", 8));
}

TEST(BspatchTest, AnEmptyNewContentNeedsNoControlEntries) {
  PatchParts parts;
  EXPECT_EQ(applyPatch("old", parts.build()), "");
}

struct HostilePatch {
  const char* what;
  PatchParts parts;
  std::uint64_t maxNewSize = kDefaultMaxPatchedSize;
};

PatchParts withHeader(std::int64_t control, std::int64_t difference, std::int64_t newSize) {
  PatchParts parts = compressedPatch({{4, 0, 0}}, "abcd", "", 4);
  parts.overrideLengths = true;
  parts.controlLength = control;
  parts.differenceLength = difference;
  parts.newSize = newSize;
  return parts;
}

std::vector<HostilePatch> hostilePatches() {
  const std::int64_t max = std::numeric_limits<std::int64_t>::max();
  std::vector<HostilePatch> cases;
  const auto add = [&cases](const char* what, PatchParts parts,
                            std::uint64_t limit = kDefaultMaxPatchedSize) {
    cases.push_back({what, std::move(parts), limit});
  };
  PatchParts badMagic = compressedPatch({{4, 0, 0}}, "abcd", "", 4);
  badMagic.magic = "BSDIFF41";
  add("wrong magic", badMagic);
  add("negative control length", withHeader(-1, 0, 4));
  add("negative difference length", withHeader(0, -5, 4));
  add("negative new size", withHeader(0, 0, -4));
  add("control block past the end", withHeader(max, 0, 4));
  add("difference block past the end", withHeader(10, max - 5, 4));
  add("new size above the limit", compressedPatch({{4, 0, 0}}, "abcd", "", 4), 3);
  add("new size larger than memory can hold", compressedPatch({{4, 0, 0}}, "abcd", "", max));
  PatchParts garbageControl = compressedPatch({{4, 0, 0}}, "abcd", "", 4);
  garbageControl.control = "this is not bzip2 data at all";
  add("control block not bzip2", garbageControl);
  PatchParts halfEntry = compressedPatch({}, "abcd", "", 4);
  halfEntry.control = bzip2Compress(test::encodeControl({{4, 0, 0}}).substr(0, 12));
  add("control entry cut in half", halfEntry);
  add("no control entry at all", compressedPatch({}, "abcd", "", 4));
  add("negative difference run", compressedPatch({{-1, 5, 0}}, "abcd", "", 4));
  add("negative extra run", compressedPatch({{4, -1, 0}}, "abcd", "", 4));
  add("difference run past the new end", compressedPatch({{5, 0, 0}}, "abcde", "", 4));
  add("extra run past the new end", compressedPatch({{2, 3, 0}}, "ab", "cde", 4));
  add("huge runs that wrap around", compressedPatch({{max, max, 0}}, "abcd", "", 4));
  add("old position overflow", compressedPatch({{1, 0, max}, {1, 0, 0}}, "ab", "", 2));
  add("old position underflow",
      compressedPatch({{0, 0, -max}, {0, 0, -max}, {2, 0, 0}}, "ab", "", 2));
  add("difference block shorter than its runs", compressedPatch({{4, 0, 0}}, "ab", "", 4));
  add("extra block shorter than its runs", compressedPatch({{0, 4, 0}}, "", "ab", 4));
  PatchParts garbageDifference = compressedPatch({{4, 0, 0}}, "abcd", "", 4);
  garbageDifference.difference = "BZh9 but then nothing sensible";
  add("difference block not bzip2", garbageDifference);
  PatchParts cutExtra = compressedPatch({{0, 4, 0}}, "", "abcd", 4);
  cutExtra.extra = cutExtra.extra.substr(0, cutExtra.extra.size() / 2);
  add("extra block cut short", cutExtra);
  add("a flood of entries that move nothing",
      compressedPatch(std::vector<ControlEntry>(1000, ControlEntry{0, 0, 1}), "a", "", 1));
  return cases;
}

TEST(BspatchTest, HostilePatchesFailCleanly) {
  const std::string old = "some old content";
  for (const HostilePatch& c : hostilePatches()) {
    EXPECT_THROW(applyPatch(old, c.parts.build(), c.maxNewSize), BspatchError) << c.what;
  }
}

// The new content is handed on as it is made, so a bad control entry late in the patch must be
// found before anything goes out: a patch that declares a huge size or runs past it writes
// nothing at all.
TEST(BspatchTest, ABadControlEntryAnywhereWritesNothing) {
  const std::string old(3u << 20, 'o');
  const std::string difference(3u << 20, '\x01');
  const std::vector<std::pair<const char*, PatchParts>> patches = {
      {"third entry runs past the declared end",
       compressedPatch({{1 << 20, 0, 0}, {1 << 20, 0, 0}, {2 << 20, 0, 0}}, difference, "",
                       3 << 20)},
      {"declared size beyond the caller's bound",
       compressedPatch({{3 << 20, 0, 0}}, difference, "", 3 << 20)},
  };
  for (const auto& [what, parts] : patches) {
    std::string written = "untouched";
    EXPECT_THROW(applyPatch(old, parts.build(), 2u << 20, &written), BspatchError) << what;
    EXPECT_EQ(written, "") << what;
  }
}

// Runs longer than the output buffer, with old positions partly before and after the old
// content, come out exactly as the format defines them.
TEST(BspatchTest, LongRunsCrossTheBufferAndTheOldContentsEdges) {
  std::string old(kBspatchPiece + 300, '\0');
  for (std::size_t i = 0; i < old.size(); ++i) old[i] = static_cast<char>(i * 7);
  const std::size_t runLength = 2 * kBspatchPiece + 10;
  std::string difference(runLength, '\x02');
  const std::string extra(kBspatchPiece + 1, 'x');
  // Starts 1000 bytes before the old content, runs on past its end.
  const auto parts =
      compressedPatch({{0, 0, -1000}, {std::int64_t(runLength), std::int64_t(extra.size()), 0}},
                      difference, extra, std::int64_t(runLength + extra.size()));
  std::string expected(runLength, '\x02');
  for (std::size_t i = 0; i < old.size(); ++i) expected[1000 + i] = static_cast<char>(old[i] + 2);
  expected += extra;
  EXPECT_TRUE(applyPatch(old, parts.build()) == expected);
}

// A long apply can be stopped (the launcher closing): the checkpoint runs before every control
// entry and every piece of output, so one long run stops within a piece.
TEST(BspatchTest, ACheckpointThatThrowsStopsALongRun) {
  const std::string extra(8 * kBspatchPiece, 'x');
  const auto parts =
      compressedPatch({{0, std::int64_t(extra.size()), 0}}, "", extra, std::int64_t(extra.size()));
  const std::string patch = parts.build();
  MemoryBytes oldBytes("", 0);
  MemoryBytes patchBytes(patch.data(), patch.size());
  std::uint64_t written = 0;
  int checks = 0;
  struct Stop {};
  EXPECT_THROW(
      bspatch(
          oldBytes, patchBytes, [&](const unsigned char*, std::size_t count) { written += count; },
          kDefaultMaxPatchedSize,
          [&] {
            if (++checks == 5) throw Stop{};
          }),
      Stop);
  // Two checks for the one entry (checked, then applied), then one per piece.
  EXPECT_EQ(written, 2 * kBspatchPiece);
}

// Cutting only the end-of-stream trailer of the last block can leave every byte still
// readable, so a truncated patch either fails cleanly or gives exactly the full result.
TEST(BspatchTest, TruncatedPatchesFailCleanlyOrGiveTheWholeResult) {
  const auto parts =
      compressedPatch({{6, 3, 2}, {2, 1, -5}}, "\x01\x02\x03\x04\x05\x06\x07\x08", "xyzw", 12);
  const std::string patch = parts.build();
  const std::string expected = applyPatch("0123456789", patch);
  ASSERT_EQ(expected.size(), 12u);
  int failures = 0;
  for (std::size_t length = 0; length < patch.size(); ++length) {
    try {
      EXPECT_EQ(applyPatch("0123456789", patch.substr(0, length)), expected) << length;
    } catch (const BspatchError&) {
      ++failures;
    }
  }
  // Everything short of the extra block's trailer must fail.
  EXPECT_GE(failures, static_cast<int>(patch.size() - parts.extra.size() + parts.extra.size() / 2));
}

}  // namespace
}  // namespace fzw
