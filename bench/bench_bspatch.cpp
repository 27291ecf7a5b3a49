// Applies a bsdiff 4 patch with our own streaming apply, like Debian's `bspatch OLD NEW PATCH`,
// so the two can be timed and measured the same way; or makes an old/new pair to patch.
//
//   fzw_bench_bspatch OLD NEW PATCH
//   fzw_bench_bspatch --make-pair OLD NEW MIB
//   fzw_bench_bspatch --make-pack-pair OLD NEW MIB
//   fzw_bench_bspatch --block-diff OLD NEW PATCH   (the publishing tool's bounded-memory diff,
//                                                 for pairs too large for Debian's bsdiff)
//   fzw_bench_bspatch --idle        (does nothing: its peak memory is the program's own)

#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <memory>
#include <random>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include "block_diff.h"
#include "codec/bspatch.h"
#include "codec/file_bytes.h"

namespace {

void writeAll(const std::string& path, const char* data, std::size_t size) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(data, static_cast<std::streamsize>(size));
  if (!out) throw std::runtime_error("cannot write " + path);
}

// An old release and a new one that shares most of it, as a game update does: edited
// stretches, inserted and removed blocks.
void makePair(const std::string& oldPath, const std::string& newPath, std::size_t mib) {
  std::mt19937_64 rng(42);
  std::string old(mib << 20, '\0');
  for (std::size_t i = 0; i + 8 <= old.size(); i += 8) {
    const std::uint64_t word = (i / 8) % 7 == 0 ? i : rng();
    old.replace(i, 8, reinterpret_cast<const char*>(&word), 8);
  }
  std::string updated = old;
  for (int edit = 0; edit < 400; ++edit) {
    const std::size_t at = rng() % updated.size();
    switch (edit % 3) {
      case 0:
        for (std::size_t j = at; j < std::min(updated.size(), at + 2000); j += 7)
          updated[j] ^= 0x3c;
        break;
      case 1: {
        std::string inserted(1 + rng() % 5000, '\0');
        for (char& c : inserted) c = static_cast<char>(rng());
        updated.insert(at, inserted);
        break;
      }
      default:
        updated.erase(at, rng() % 5000);
    }
  }
  writeAll(oldPath, old.data(), old.size());
  writeAll(newPath, updated.data(), updated.size());
}

// One asset of a game pack: a few hundred KiB of partly compressible bytes, the same for the
// same id and version. Version 1 is the asset edited in a few places.
std::string packAsset(std::uint64_t id, int version) {
  std::mt19937_64 rng(id * 7919 + 13);
  std::string asset((32u << 10) + rng() % (1u << 20), '\0');
  for (std::size_t i = 0; i + 8 <= asset.size(); i += 8) {
    const std::uint64_t word = (i / 8) % 5 == 0 ? id + i : rng();
    asset.replace(i, 8, reinterpret_cast<const char*>(&word), 8);
  }
  if (version == 1) {
    for (int edit = 0; edit < 8; ++edit) {
      const std::size_t at = rng() % asset.size();
      for (std::size_t j = at; j < std::min(asset.size(), at + 300); j += 3) asset[j] ^= 0x5a;
    }
  }
  return asset;
}

// A pack of assets and its next release, written asset by asset (never whole in memory): most
// assets stay, some are edited, replaced by new ones or removed, new ones are inserted, and
// some move to another place in the pack.
void makePackPair(const std::string& oldPath, const std::string& newPath, std::size_t mib) {
  std::ofstream oldOut(oldPath, std::ios::binary | std::ios::trunc);
  std::vector<std::pair<std::uint64_t, int>> newOrder;  // asset id, version
  std::mt19937_64 rng(99);
  std::uint64_t nextNewId = std::uint64_t{1} << 40;
  std::size_t written = 0;
  for (std::uint64_t id = 0; written < (mib << 20); ++id) {
    const std::string asset = packAsset(id, 0);
    oldOut.write(asset.data(), static_cast<std::streamsize>(asset.size()));
    written += asset.size();
    const unsigned roll = rng() % 100;
    if (roll < 70)
      newOrder.push_back({id, 0});
    else if (roll < 82)
      newOrder.push_back({id, 1});
    else if (roll < 88)
      newOrder.push_back({nextNewId++, 0});  // replaced
    else if (roll < 92)
      continue;  // removed
    else
      newOrder.push_back({id, 0}), newOrder.push_back({nextNewId++, 0});  // one inserted
  }
  if (!oldOut) throw std::runtime_error("cannot write " + oldPath);
  // One asset in twenty moves somewhere else.
  for (std::size_t i = 0; i < newOrder.size(); i += 20) {
    std::swap(newOrder[i], newOrder[rng() % newOrder.size()]);
  }
  std::ofstream newOut(newPath, std::ios::binary | std::ios::trunc);
  for (const auto& [id, version] : newOrder) {
    const std::string asset = packAsset(id, version);
    newOut.write(asset.data(), static_cast<std::streamsize>(asset.size()));
  }
  if (!newOut) throw std::runtime_error("cannot write " + newPath);
}

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 5 && std::string(argv[1]) == "--make-pair") {
      makePair(argv[2], argv[3], std::stoul(argv[4]));
      return 0;
    }
    if (argc == 5 && std::string(argv[1]) == "--make-pack-pair") {
      makePackPair(argv[2], argv[3], std::stoul(argv[4]));
      return 0;
    }
    if (argc == 5 && std::string(argv[1]) == "--block-diff") {
      fzw::publish::BlockDiff(argv[2], argv[3]).write(argv[4]);
      return 0;
    }
    if (argc == 2 && std::string(argv[1]) == "--idle") return 0;
    if (argc != 4) {
      std::cerr << "usage: fzw_bench_bspatch OLD NEW PATCH | --make-pair OLD NEW MIB |"
                   " --make-pack-pair OLD NEW MIB | --block-diff OLD NEW PATCH | --idle\n";
      return 2;
    }
    fzw::FileBytes old(argv[1]);
    fzw::FileBytes patch(argv[3]);
    const std::unique_ptr<std::FILE, int (*)(std::FILE*)> out(std::fopen(argv[2], "wb"),
                                                              &std::fclose);
    if (!out) throw std::runtime_error(std::string("cannot write ") + argv[2]);
    fzw::bspatch(old, patch, [&](const unsigned char* data, std::size_t size) {
      if (std::fwrite(data, 1, size, out.get()) != size) throw std::runtime_error("write failed");
    });
    if (std::fflush(out.get()) != 0) throw std::runtime_error("write failed");
    return 0;
  } catch (const std::exception& failure) {
    std::cerr << "fzw_bench_bspatch: " << failure.what() << "\n";
    return 1;
  }
}
