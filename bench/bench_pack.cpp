// Makes two releases of a game for the publishing benchmark: one big pack file whose assets are
// inserted, replaced, moved, dropped and edited between the releases, as a game update does,
// and many small files of which some change. The bytes are the same for the same arguments.
//
//   fzw_bench_pack V1 V2 PACK_MIB SMALL_FILES
//   fzw_bench_pack --alternating V1 V2 MIB
//
// Writes V1/all/data/pack.pak and V2/all/data/pack.pak, V1/all/small/NNNNN.dat and the same in
// V2. An asset is either packed data that does not compress or structured data that compresses
// to about half.
//
// --alternating writes V1/all/data/samples.pcm and V2/all/data/samples.pcm instead: 16-bit
// samples in frames of 96 bytes, of which the new file keeps the first 32 bytes, replaces the
// next 32 and changes every sample's low byte in the rest. Bytes that alternate between equal
// and changed keep a diff's match score level for as long as they go on; this pair shows
// whether the diff's time still grows linearly with the file.

#include <algorithm>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

constexpr std::uint64_t kMiB = 1024 * 1024;

struct Asset {
  std::uint64_t seed;
  std::size_t size;
  bool compressible;
  bool edited;  // a few bytes every few KiB differ from the asset of the same seed
};

class Output {
 public:
  explicit Output(const fs::path& path) {
    fs::create_directories(path.parent_path());
    file_ = std::fopen(path.c_str(), "wb");
    if (!file_) throw std::runtime_error("cannot write " + path.string());
  }
  ~Output() { std::fclose(file_); }
  void write(const std::vector<unsigned char>& bytes) {
    if (std::fwrite(bytes.data(), 1, bytes.size(), file_) != bytes.size())
      throw std::runtime_error("write failed");
  }

 private:
  std::FILE* file_;
};

std::vector<unsigned char> contentOf(const Asset& asset) {
  std::vector<unsigned char> bytes(asset.size);
  std::mt19937_64 random(asset.seed);
  for (std::size_t i = 0; i < bytes.size(); i += 8) {
    std::uint64_t word = random();
    for (std::size_t j = 0; j < 8 && i + j < bytes.size(); ++j, word >>= 8) {
      const auto byte = static_cast<unsigned char>(word);
      bytes[i + j] = asset.compressible ? static_cast<unsigned char>(0x40 | (byte & 0x0f)) : byte;
    }
  }
  if (asset.edited) {
    for (std::size_t i = 100; i < bytes.size(); i += 4096) bytes[i] ^= 0x11;
  }
  return bytes;
}

void writePack(const fs::path& path, const std::vector<Asset>& assets) {
  Output out(path);
  for (const Asset& asset : assets) out.write(contentOf(asset));
}

Asset randomAsset(std::mt19937_64& random, std::uint64_t seed) {
  // Sizes from 16 KiB to 4 MiB, evenly spread on a log scale.
  std::uniform_real_distribution<double> logSize(14, 22);
  return {seed, static_cast<std::size_t>(std::pow(2.0, logSize(random))), random() % 5 < 2, false};
}

void makePacks(const fs::path& v1, const fs::path& v2, std::uint64_t packBytes) {
  std::mt19937_64 random(20261216);
  std::vector<Asset> old;
  std::uint64_t total = 0;
  std::uint64_t nextSeed = 1;
  while (total < packBytes) {
    old.push_back(randomAsset(random, nextSeed++));
    total += old.back().size;
  }
  std::vector<Asset> newer;
  std::vector<Asset> moved;
  for (const Asset& asset : old) {
    const auto roll = random() % 100;
    if (roll < 1) continue;  // dropped
    if (roll < 4) {          // replaced
      newer.push_back(randomAsset(random, nextSeed++));
    } else if (roll < 9) {  // moved elsewhere
      moved.push_back(asset);
    } else if (roll < 12) {  // edited in place
      Asset edited = asset;
      edited.edited = true;
      newer.push_back(edited);
    } else {
      newer.push_back(asset);
    }
    if (random() % 100 < 2) newer.push_back(randomAsset(random, nextSeed++));  // inserted
  }
  for (const Asset& asset : moved) {
    newer.insert(newer.begin() + static_cast<std::ptrdiff_t>(random() % (newer.size() + 1)), asset);
  }
  writePack(v1 / "all/data/pack.pak", old);
  writePack(v2 / "all/data/pack.pak", newer);
}

void makeSmallFiles(const fs::path& v1, const fs::path& v2, std::size_t count) {
  std::mt19937_64 random(7);
  for (std::size_t i = 0; i < count; ++i) {
    char name[48];
    std::snprintf(name, sizeof name, "all/small/%05zu.dat", i);
    Asset asset{1000000 + i, 8192 + static_cast<std::size_t>(random() % (56 * 1024)),
                random() % 2 == 0, false};
    const auto roll = random() % 100;
    if (roll >= 1) Output(v1 / name).write(contentOf(asset));  // 1 in 100 is new in v2
    if (roll >= 1 && roll < 2) continue;                       // 1 in 100 is dropped in v2
    if (roll < 12) asset.edited = true;                        // 1 in 10 changes
    Output(v2 / name).write(contentOf(asset));
  }
}

void makeAlternatingPair(const fs::path& v1, const fs::path& v2, std::uint64_t bytes) {
  constexpr std::uint64_t kFrame = 96;
  std::mt19937_64 random(20261217);
  Output old(v1 / "all/data/samples.pcm");
  Output changed(v2 / "all/data/samples.pcm");
  std::vector<unsigned char> chunk(kMiB);
  for (std::uint64_t written = 0; written < bytes; written += chunk.size()) {
    for (auto& byte : chunk) byte = static_cast<unsigned char>(random());
    old.write(chunk);
    for (std::size_t at = 0; at < chunk.size(); ++at) {
      const std::uint64_t inFrame = (written + at) % kFrame;
      const bool replaced = inFrame >= 32 && inFrame < 64;
      const bool lowByteChanged = inFrame >= 64 && at % 2 == 0;
      if (replaced || lowByteChanged) chunk[at] ^= 0x5a;
    }
    changed.write(chunk);
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 5 && std::string(argv[1]) == "--alternating") {
    makeAlternatingPair(argv[2], argv[3], std::strtoull(argv[4], nullptr, 10) * kMiB);
    return 0;
  }
  if (argc != 5) {
    std::fprintf(stderr,
                 "usage: fzw_bench_pack V1 V2 PACK_MIB SMALL_FILES\n"
                 "       fzw_bench_pack --alternating V1 V2 MIB\n");
    return 2;
  }
  const fs::path v1 = argv[1];
  const fs::path v2 = argv[2];
  makePacks(v1, v2, std::strtoull(argv[3], nullptr, 10) * kMiB);
  makeSmallFiles(v1, v2, std::strtoull(argv[4], nullptr, 10));
  return 0;
}
