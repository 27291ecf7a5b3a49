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
//
//   fzw_bench_bzip2_decode --magic-body
//
// Times each way on bodies of nothing but block magics after "BZh9" (a hostile mirror's
// answer), 128 KiB to 16 MiB, which each must refuse, then on valid streams of one block whose
// coded symbols spell the block magic 2,000 to 60,000 times, which each must decode to the same
// bytes. The processor time per MiB of body shows that the work stays in proportion to it.

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <fstream>
#include <functional>
#include <iostream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include "codec/bzip2_error.h"
#include "codec/bzip2_stream_decoder.h"
#include "codec/parallel_bzip2_decoder.h"
#include "core/processor_budget.h"
#include "patcher/sha1_digest.h"
#include "unit/codec/crafted_bzip2_stream.h"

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

std::string magicBody(std::size_t size) {
  std::string body = "BZh9";
  while (body.size() < size) body += "\x31\x41\x59\x26\x53\x59";
  body.resize(size);
  return body;
}

// Feeds the whole body; true when the decoder refused it.
template <typename Decoder, typename... Extra>
bool refuses(const std::string& input, Extra&... extra) {
  try {
    Decoder decoder([](const char*, std::size_t) {}, extra...);
    for (std::size_t offset = 0; offset < input.size(); offset += kFeedPiece) {
      decoder.feed(input.data() + offset, std::min(kFeedPiece, input.size() - offset));
    }
  } catch (const fzw::Bzip2Error&) {
    return true;
  }
  return false;
}

std::string falseMagicStream(std::size_t magics) {
  std::vector<unsigned> symbols;
  for (std::size_t i = 0; i < magics; ++i) {
    for (const unsigned symbol : fzw::test::CraftedBzip2Stream::magic()) symbols.push_back(symbol);
  }
  symbols.push_back(fzw::test::CraftedBzip2Stream::kEndOfBlock);
  return fzw::test::CraftedBzip2Stream(9, symbols, 0).stream();
}

int benchFalseMagicBlocks(unsigned processors, fzw::ProcessorBudget& one,
                          fzw::ProcessorBudget& all) {
  const std::vector<Way> ways = {
      {"libbz2", [](const std::string& in) { return decodeAll<fzw::Bzip2StreamDecoder>(in); }},
      {"blocks, 1 thread",
       [&](const std::string& in) {
         const fzw::ProcessorBudget::WorkerClaim worker(one);
         return decodeAll<fzw::ParallelBzip2Decoder>(in, one);
       }},
      {"blocks, " + std::to_string(processors) + " threads",
       [&](const std::string& in) {
         const fzw::ProcessorBudget::WorkerClaim worker(all);
         return decodeAll<fzw::ParallelBzip2Decoder>(in, all);
       }},
  };
  for (const std::size_t magics : {std::size_t{2000}, std::size_t{20000}, std::size_t{60000}}) {
    const std::string body = falseMagicStream(magics);
    std::string expected;
    for (const Way& way : ways) {
      const std::clock_t start = std::clock();
      const std::string result = way.decodeToDigest(body);
      const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
      if (expected.empty()) expected = result;
      if (result != expected) {
        std::cerr << way.name << " gave " << result << ", not " << expected << "\n";
        return 1;
      }
      std::printf(
          "%6zu false magics (%4zu KiB)  %-20s %9.6f s of processor time  %8.4f s per MiB\n",
          magics, body.size() >> 10, way.name.c_str(), seconds,
          seconds / (static_cast<double>(body.size()) / (1 << 20)));
    }
  }
  return 0;
}

int benchMagicBodies() {
  const unsigned processors = std::max(1u, std::thread::hardware_concurrency());
  fzw::ProcessorBudget one(1);
  fzw::ProcessorBudget all(processors);
  const std::vector<std::pair<std::string, std::function<bool(const std::string&)>>> ways = {
      {"libbz2", [](const std::string& in) { return refuses<fzw::Bzip2StreamDecoder>(in); }},
      {"blocks, 1 thread",
       [&](const std::string& in) {
         const fzw::ProcessorBudget::WorkerClaim worker(one);
         return refuses<fzw::ParallelBzip2Decoder>(in, one);
       }},
      {"blocks, " + std::to_string(processors) + " threads",
       [&](const std::string& in) {
         const fzw::ProcessorBudget::WorkerClaim worker(all);
         return refuses<fzw::ParallelBzip2Decoder>(in, all);
       }},
  };
  for (const std::size_t size :
       {std::size_t{128} << 10, std::size_t{1} << 20, std::size_t{16} << 20}) {
    const std::string body = magicBody(size);
    for (const auto& [name, refusesBody] : ways) {
      const std::clock_t start = std::clock();
      const bool refused = refusesBody(body);
      const double seconds = static_cast<double>(std::clock() - start) / CLOCKS_PER_SEC;
      std::printf("%6zu KiB of magics  %-20s %s  %9.6f s of processor time  %9.6f s per MiB\n",
                  size >> 10, name.c_str(), refused ? "refused " : "ACCEPTED", seconds,
                  seconds / (static_cast<double>(size) / (1 << 20)));
      if (!refused) return 1;
    }
  }
  return benchFalseMagicBlocks(processors, one, all);
}

}  // namespace

int main(int argc, char** argv) {
  if (argc == 2 && std::string(argv[1]) == "--magic-body") return benchMagicBodies();
  if (argc < 2) {
    std::cerr << "usage: fzw_bench_bzip2_decode FILE.bz2 [ROUNDS] | --magic-body\n";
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
