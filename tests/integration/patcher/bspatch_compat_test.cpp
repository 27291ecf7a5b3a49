#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fstream>
#include <random>
#include <string>

#include "codec/bspatch.h"
#include "codec/file_bytes.h"
#include "integration/patcher/program_runner.h"
#include "platform/unique_file.h"
#include "support/temp_dir.h"
#include "unit/codec/bsdiff_patch_builder.h"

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
      {"blocks moved around", base,
       base.substr(150000) + base.substr(50000, 100000) + base.substr(0, 50000)},
      {"assets inserted, replaced and moved", base,
       base.substr(0, 30000) + randomBytes(generator, 20000) + base.substr(120000, 40000) +
           base.substr(30000, 60000) + randomBytes(generator, 8000) + base.substr(160000)},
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

    FileBytes oldBytes(oldFile);
    FileBytes patchBytes(patchFile);
    std::string result;
    bspatch(oldBytes, patchBytes, [&](const unsigned char* data, std::size_t size) {
      result.append(reinterpret_cast<const char*>(data), size);
    });
    EXPECT_TRUE(result == readFile(referenceFile));
    EXPECT_TRUE(result == pair.newContent);
  }
}

void writePattern(const std::filesystem::path& path, std::size_t size) {
  std::ofstream out(path, std::ios::binary);
  std::mt19937_64 generator(7);
  std::vector<std::uint64_t> chunk(1 << 16);
  for (std::size_t written = 0; written < size; written += chunk.size() * 8) {
    for (auto& word : chunk) word = generator();
    out.write(reinterpret_cast<const char*>(chunk.data()),
              static_cast<std::streamsize>(std::min(size - written, chunk.size() * 8)));
  }
}

std::size_t virtualMemoryBytes() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmSize:", 0) == 0) return std::stoul(line.substr(7)) * 1024;
  }
  throw std::runtime_error("no VmSize");
}

// Applies a patch from files to a file in a child process whose address space may grow by
// only 48 MiB, with old and new contents of 160 MiB each: an apply that holds either file (or
// the decompressed patch) whole cannot finish. Exits 0 on success.
int applyUnderAddressLimit(const std::filesystem::path& oldFile,
                           const std::filesystem::path& patchFile, const std::filesystem::path& dir,
                           std::filesystem::path* newFile) {
  platform::UniqueFile output = platform::UniqueFile::create(dir, "new-");
  *newFile = output.path();
  const pid_t child = fork();
  if (child == 0) {
    const rlimit limit{virtualMemoryBytes() + (48u << 20), virtualMemoryBytes() + (48u << 20)};
    if (setrlimit(RLIMIT_AS, &limit) != 0) _exit(3);
    try {
      FileBytes oldBytes(oldFile);
      FileBytes patchBytes(patchFile);
      bspatch(oldBytes, patchBytes,
              [&](const unsigned char* data, std::size_t size) { output.write(data, size); });
      output.close();
      _exit(0);
    } catch (...) {
      _exit(1);
    }
  }
  output.closeQuietly();
  int status = 0;
  waitpid(child, &status, 0);
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

TEST(BspatchCompatibilityTest, AppliesInMemoryThatDoesNotGrowWithTheFiles) {
  TempDir dir;
  const std::size_t size = 160u << 20;
  writePattern(dir / "old", size);
  // Every old byte plus one, moved: the second half first; then a new tail.
  const std::int64_t half = static_cast<std::int64_t>(size / 2);
  const std::string extra(1u << 20, 'n');
  const auto parts = test::compressedPatch(
      {{0, 0, half}, {half, 0, -2 * half}, {half, std::int64_t(extra.size()), 0}},
      std::string(size, '\x01'), extra, std::int64_t(size + extra.size()));
  writeFile(dir / "patch", parts.build());
  std::filesystem::path newFile;
  ASSERT_EQ(applyUnderAddressLimit(dir / "old", dir / "patch", dir.path(), &newFile), 0);

  std::ifstream oldStream(dir / "old", std::ios::binary);
  std::ifstream newStream(newFile, std::ios::binary);
  std::vector<char> oldHalf(size / 2), newPart(size / 2);
  oldStream.seekg(half);
  for (int part = 0; part < 2; ++part) {
    oldStream.read(oldHalf.data(), half);
    newStream.read(newPart.data(), half);
    for (std::size_t i = 0; i < oldHalf.size(); ++i) oldHalf[i] = static_cast<char>(oldHalf[i] + 1);
    EXPECT_TRUE(oldHalf == newPart) << "half " << part;
    oldStream.seekg(0);
  }
  std::string tail(extra.size() + 1, '\0');
  newStream.read(tail.data(), static_cast<std::streamsize>(tail.size()));
  EXPECT_EQ(newStream.gcount(), static_cast<std::streamsize>(extra.size()));
  tail.resize(extra.size());
  EXPECT_EQ(tail, extra);
}

}  // namespace
}  // namespace fzw
