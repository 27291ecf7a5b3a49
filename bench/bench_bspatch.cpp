// Applies a bsdiff 4 patch with our own streaming apply, like Debian's `bspatch OLD NEW PATCH`,
// so the two can be timed and measured the same way; or makes an old/new pair to patch.
//
//   fzw_bench_bspatch OLD NEW PATCH
//   fzw_bench_bspatch --make-pair OLD NEW MIB

#include <cstdint>
#include <fstream>
#include <iostream>
#include <iterator>
#include <random>
#include <string>

#include <cstdio>
#include <memory>

#include "patcher/bspatch.h"
#include "patcher/file_bytes.h"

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

}  // namespace

int main(int argc, char** argv) {
  try {
    if (argc == 5 && std::string(argv[1]) == "--make-pair") {
      makePair(argv[2], argv[3], std::stoul(argv[4]));
      return 0;
    }
    if (argc != 4) {
      std::cerr << "usage: fzw_bench_bspatch OLD NEW PATCH | --make-pair OLD NEW MIB\n";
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
