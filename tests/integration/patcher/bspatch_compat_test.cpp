#include <gtest/gtest.h>

#include <random>
#include <string>

#include "integration/patcher/program_runner.h"
#include "patcher/bspatch.h"
#include "support/temp_dir.h"

namespace fzw {
namespace {

using test::readFile;
using test::runProgram;
using test::TempDir;
using test::writeFile;

std::string randomBytes(std::mt19937& generator, std::size_t size) {
  std::string bytes(size, '\0');
  for (char& c : bytes) c = static_cast<char>(generator() & 0xff);
  return bytes;
}

// A new release of `old`: changed bytes, insertions, deletions and a moved block, the kinds of
// change that give bsdiff runs of differences, extra bytes and seeks both ways.
std::string edited(std::mt19937& generator, std::string text, int edits) {
  for (int i = 0; i < edits && !text.empty(); ++i) {
    const std::size_t at = generator() % text.size();
    switch (generator() % 4) {
      case 0:
        for (std::size_t j = at; j < std::min(text.size(), at + 40); j += 3) text[j] ^= 0x21;
        break;
      case 1:
        text.insert(at, randomBytes(generator, 1 + generator() % 300));
        break;
      case 2:
        text.erase(at, generator() % 500);
        break;
      default: {
        const std::string block = text.substr(at, 1000);
        text.erase(at, block.size());
        text.insert(generator() % (text.size() + 1), block);
      }
    }
  }
  return text;
}

struct Pair {
  const char* what;
  std::string oldContent;
  std::string newContent;
};

std::vector<Pair> pairs() {
  std::mt19937 generator(20240611);
  const std::string base = randomBytes(generator, 200000);
  std::string structured;
  for (int i = 0; structured.size() < 150000; ++i) {
    structured += "record " + std::to_string(i) + " of the Gloamburg ledger\n";
  }
  std::vector<Pair> result = {
      {"identical", base, base},
      {"a few edits", base, edited(generator, base, 5)},
      {"many edits", base, edited(generator, base, 200)},
      {"structured text, edited", structured, edited(generator, structured, 50)},
      {"unrelated contents", randomBytes(generator, 30000), randomBytes(generator, 40000)},
      {"grown to twice the size", base.substr(0, 50000),
       base.substr(0, 50000) + base.substr(7, 50000)},
      {"shrunk to a sliver", base, base.substr(1000, 500)},
      {"a single old byte", "x", randomBytes(generator, 5000)},  // bsdiff cannot read an empty file
      {"a single new byte", randomBytes(generator, 5000), "y"},
  };
  for (int i = 0; i < 6; ++i) {
    const std::string old = randomBytes(generator, generator() % 100000);
    result.push_back({"random pair", old, edited(generator, old, 1 + generator() % 40)});
  }
  return result;
}

// Our apply must give exactly what Debian's bspatch gives, on patches made by Debian's bsdiff.
TEST(BspatchCompatibilityTest, MatchesTheReferenceToolsOnRealPatches) {
  TempDir dir;
  int index = 0;
  for (const Pair& pair : pairs()) {
    SCOPED_TRACE(std::string(pair.what) + " #" + std::to_string(index));
    const std::string prefix = std::to_string(index++);
    const auto oldFile = dir / (prefix + ".old");
    const auto newFile = dir / (prefix + ".new");
    const auto patchFile = dir / (prefix + ".patch");
    const auto referenceFile = dir / (prefix + ".reference");
    writeFile(oldFile, pair.oldContent);
    writeFile(newFile, pair.newContent);
    runProgram({"bsdiff", oldFile.string(), newFile.string(), patchFile.string()});
    runProgram({"bspatch", oldFile.string(), referenceFile.string(), patchFile.string()});

    const std::string patch = readFile(patchFile);
    const ByteBuffer ours = bspatch(
        reinterpret_cast<const unsigned char*>(pair.oldContent.data()), pair.oldContent.size(),
        reinterpret_cast<const unsigned char*>(patch.data()), patch.size());
    const std::string result(reinterpret_cast<const char*>(ours.data()), ours.size());
    EXPECT_EQ(result, readFile(referenceFile));
    EXPECT_EQ(result, pair.newContent);
  }
}

}  // namespace
}  // namespace fzw
