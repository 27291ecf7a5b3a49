// Writes a game folder and the content tree that publishes it: every file bzip2-compressed
// (libbz2, the bzip2 tool's format), the manifest, all for the platform "linux".
//
//   fzw_bench_content OUT FILES TOTAL_MIB SEED
//
// OUT/game/...            the installed files
// OUT/site/mirror/...bz2  the downloads
// OUT/site/content/patchmanifest.txt
// OUT/files.txt           one line per file: name, then a tab, then its download name

#include <bzlib.h>

#include <atomic>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <mutex>
#include <random>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "patcher/sha1_digest.h"

namespace {

namespace fs = std::filesystem;

// One file of the plan. The main thread fills in name and size, and one worker adds both digests
// later, so the digests are valid only after the workers are joined.
struct Planned {
  std::string name;
  std::size_t size;
  // SHA-1 of the installed, uncompressed bytes; compHash is that of the .bz2 download.
  std::string hash;
  std::string compHash;
};

// Sizes in a spread like a game's: many small files and a few large ones.
std::vector<std::size_t> plannedSizes(std::size_t files, std::uint64_t total,
                                      std::mt19937_64& rng) {
  // Lognormal draws are positive with a median of 1, and one sigma up is already e^1.5, about 4.5
  // times that, which gives the few large files.
  std::lognormal_distribution<double> spread(0.0, 1.5);
  std::vector<double> weights(files);
  double sum = 0;
  for (double& w : weights) sum += (w = spread(rng));
  std::vector<std::size_t> sizes;
  std::uint64_t assigned = 0;
  for (std::size_t i = 0; i < files; ++i) {
    std::size_t size = static_cast<std::size_t>(static_cast<double>(total) * weights[i] / sum);
    // Each share is rounded down, so the last file takes the remainder and the sizes add up to
    // total: 100 bytes over three equal weights give 33, 33 and 34. The min keeps the unsigned
    // subtraction from wrapping.
    if (i + 1 == files)
      size = static_cast<std::size_t>(total - std::min<std::uint64_t>(assigned, total));
    sizes.push_back(size);
    assigned += size;
  }
  return sizes;
}

// Content that compresses about 2:1, like packed game data: random stretches and repeats.
std::string contentOf(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 rng(seed);
  std::string bytes;
  bytes.reserve(size);
  while (bytes.size() < size) {
    if (rng() % 2 == 0) {
      for (int i = 0; i < 32 && bytes.size() < size; ++i) {
        const std::uint64_t word = rng();
        bytes.append(reinterpret_cast<const char*>(&word), 8);
      }
    } else {
      // Repeats start at most 4096 bytes back, and no further than what exists; back is 0 only
      // while bytes is still empty.
      const std::size_t back = std::min<std::size_t>(bytes.size(), 1 + rng() % 4096);
      const std::size_t from = bytes.size() - back;
      // When back is under 256 the modulo cycles through the same bytes, so back 3 repeats the
      // last three. With back 0 the 'x' avoids a modulo by zero.
      for (std::size_t i = 0; i < 256; ++i) bytes += back ? bytes[from + i % back] : 'x';
    }
  }
  // Either branch may overshoot: a size of 100 can grow to 256 or 104 bytes before this cut.
  bytes.resize(size);
  return bytes;
}

std::string compress(const std::string& plain) {
  // Zeroed allocator pointers make libbz2 use its default malloc and free.
  bz_stream stream{};
  if (BZ2_bzCompressInit(&stream, 9, 0, 0) != BZ_OK) throw std::runtime_error("bzip2 init");
  std::string out;
  std::vector<char> buffer(1 << 20);
  stream.next_in = const_cast<char*>(plain.data());
  stream.avail_in = static_cast<unsigned>(plain.size());
  int code;
  do {
    stream.next_out = buffer.data();
    stream.avail_out = static_cast<unsigned>(buffer.size());
    // All input is present from the start, so BZ_FINISH is used at once and repeated until
    // BZ_STREAM_END; BZ_FINISH_OK only means that more output is waiting.
    code = BZ2_bzCompress(&stream, BZ_FINISH);
    if (code != BZ_FINISH_OK && code != BZ_STREAM_END) throw std::runtime_error("bzip2 failed");
    out.append(buffer.data(), buffer.size() - stream.avail_out);
  } while (code != BZ_STREAM_END);
  BZ2_bzCompressEnd(&stream);
  return out;
}

void write(const fs::path& path, const std::string& bytes) {
  fs::create_directories(path.parent_path());
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!out) throw std::runtime_error("cannot write " + path.string());
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 5) {
    std::cerr << "usage: fzw_bench_content OUT FILES TOTAL_MIB SEED\n";
    return 2;
  }
  const fs::path out = argv[1];
  const std::size_t files = std::stoul(argv[2]);
  const std::uint64_t total = std::stoull(argv[3]) << 20;
  std::mt19937_64 rng(std::stoull(argv[4]));
  const auto sizes = plannedSizes(files, total, rng);
  std::vector<Planned> plan(files);
  for (std::size_t i = 0; i < files; ++i) {
    char name[64];
    std::snprintf(name, sizeof name, "data/set%02zu/file%05zu.pak", i % 40, i);
    plan[i] = {files == 1 ? std::string("big.pak") : std::string(name), sizes[i], {}, {}};
  }
  // Shared by the workers: each next++ hands out a different index, so no two threads touch the
  // same plan element and no lock is needed.
  std::atomic<std::size_t> next{0};
  std::vector<std::thread> workers;
  for (unsigned t = 0; t < std::max(1u, std::thread::hardware_concurrency()); ++t) {
    workers.emplace_back([&] {
      for (std::size_t i; (i = next++) < plan.size();) {
        // The seed depends on the index alone, so content does not vary with thread scheduling;
        // SEED changes only the sizes.
        const std::string plain = contentOf(plan[i].size, i * 7919 + 17);
        const std::string packed = compress(plain);
        write(out / "game" / plan[i].name, plain);
        write(out / "site" / "mirror" / (plan[i].name + ".bz2"), packed);
        plan[i].hash = fzw::Sha1Digest::of(plain.data(), plain.size());
        plan[i].compHash = fzw::Sha1Digest::of(packed.data(), packed.size());
      }
    });
  }
  // The manifest below reads the digests, so every worker must have finished.
  for (auto& worker : workers) worker.join();

  // The ordered type keeps the entries in plan order.
  nlohmann::ordered_json manifest = nlohmann::ordered_json::object();
  std::ofstream list(out / "files.txt");
  for (const Planned& file : plan) {
    manifest[file.name] = {{"only", {"linux"}},
                           {"hash", file.hash},
                           {"dl", file.name + ".bz2"},
                           {"compHash", file.compHash},
                           {"patches", nlohmann::ordered_json::object()}};
    list << file.name << '\t' << file.name << ".bz2\n";
  }
  write(out / "site" / "content" / "patchmanifest.txt", manifest.dump());
  return 0;
}
