/*
 * Remembers folders by their exact native path text, so two spellings of one folder are separate
 * entries.
 */
#include "patcher/known_directories.h"

namespace fzw {

bool KnownDirectories::contains(const std::filesystem::path& directory) const {
  return known_.count(directory.native()) != 0;
}

void KnownDirectories::add(const std::filesystem::path& directory) {
  known_.insert(directory.native());
}

}  // namespace fzw
