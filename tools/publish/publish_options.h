#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

#include "block_index.h"

namespace fzw::publish {

// What the command line asks for.
struct PublishOptions {
  std::filesystem::path output;
  std::vector<std::filesystem::path> releases;  // oldest first; the last is the one players get
  std::vector<std::string> mirrors;
  std::vector<std::string> platforms;
  std::size_t jobs = 0;
  std::string bsdiff = "bsdiff";
  // Pairs with a file larger than this are diffed by BlockDiff, in bounded memory; bsdiff takes
  // about nine times the file size.
  std::uint64_t largeFileThreshold = std::uint64_t{256} << 20;
  std::size_t diffIndexEntries = BlockIndex::kDefaultMaxEntries;
  bool quiet = false;
  bool showHelp = false;
};

// A command line that cannot be followed; its text says why.
class UsageError : public std::invalid_argument {
 public:
  explicit UsageError(const std::string& what) : std::invalid_argument(what) {}
};

// Reads the arguments after the program name. Throws UsageError.
PublishOptions parsePublishOptions(const std::vector<std::string>& arguments);

std::string publishUsage();

}  // namespace fzw::publish
