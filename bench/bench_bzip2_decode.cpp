// Decodes one bzip2 file in memory several ways and prints each one's best time, so that the
// decoders can be held against each other (and against lbzip2 by bench/patcher):
//
//   fzw_bench_bzip2_decode FILE.bz2 [ROUNDS]
//
//   libbz2             the plain in-order decoder (one processor)
//   blocks, 1 thread   the block-parallel decoder with a budget of one processor
//   blocks, N threads  the same with every processor of the machine
//
// Every way's output must have the same SHA-1, or the program fails.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "codec/bzip2_stream_decoder.h"
#include "codec/parallel_bzip2_decoder.h"
#include "core/processor_budget.h"
#include "patcher/sha1_digest.h"

namespace {

constexpr std::size_t kFeedPiece = 64 * 1024;

struct Way {
  std::string name;
  std::function<std::string(const std::string&)> decodeToDigest;
};

template <typename Decoder, typename... Extra>
std::string decodeAll(const std::string& input, Extra&... extra) {
  fzw::Sha1Digest digest;
  std::uint64_t bytes = 0;
  Decoder decoder(
      [&](const char* data, std::size_t size) {
        digest.update(data, size);
        bytes += size;
      },
      extra...);
  for (std::size_t offset = 0; offset < input.size(); offset += kFeedPiece) {
    decoder.feed(input.data() + offset, std::min(kFeedPiece, input.size() - offset));
  }
  if (!decoder.atStreamEnd()) throw std::runtime_error("the stream did not end");
  return digest.hexDigest() + " " + std::to_string(bytes);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: fzw_bench_bzip2_decode FILE.bz2 [ROUNDS]\n";
    return 2;
  }
  std::ifstream file(argv[1], std::ios::binary);
  const std::string input((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
  const int rounds = argc > 2 ? std::atoi(argv[2]) : 3;
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  fzw::ProcessorBudget one(1);
  fzw::ProcessorBudget all(processors);
  const std::vector<Way> ways = {
      {"libbz2", [](const std::string& in) { return decodeAll<fzw::Bzip2StreamDecoder>(in); }},
      {"blocks, 1 thread",
       [&](const std::string& in) {
         // The feeding thread counts as a patch worker, as in the launcher.
         const fzw::ProcessorBudget::WorkerClaim worker(one);
         return decodeAll<fzw::ParallelBzip2Decoder>(in, one);
       }},
      {"blocks, " + std::to_string(processors) + " threads",
       [&](const std::string& in) {
         const fzw::ProcessorBudget::WorkerClaim worker(all);
         return decodeAll<fzw::ParallelBzip2Decoder>(in, all);
       }},
  };
  std::vector<double> best(ways.size(), 1e300);
  std::string expected;
  for (int round = 0; round < rounds; ++round) {
    for (std::size_t w = 0; w < ways.size(); ++w) {
      const auto start = std::chrono::steady_clock::now();
      const std::string result = ways[w].decodeToDigest(input);
      const double seconds =
          std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
      if (expected.empty()) expected = result;
      if (result != expected) {
        std::cerr << ways[w].name << " gave " << result << ", not " << expected << "\n";
        return 1;
      }
      best[w] = std::min(best[w], seconds);
    }
  }
  const double outputMib = std::stod(expected.substr(expected.find(' ') + 1)) / (1 << 20);
  for (std::size_t w = 0; w < ways.size(); ++w) {
    std::printf("%-20s %8.3f s  %7.1f MiB/s of output  %5.2f x libbz2\n", ways[w].name.c_str(),
                best[w], outputMib / best[w], best[0] / best[w]);
  }
  return 0;
}
