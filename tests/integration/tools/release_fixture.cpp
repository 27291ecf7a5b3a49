/*
 * Builds two small releases in a temporary folder and derives the expected names, platforms and
 * contents by reading that folder back. Paths there run release, platform folder, name, and the
 * queries cut off the platform folder to get the name a player's copy would use. Nothing is
 * cached, so files a test adds later show up in the next query.
 */
#include "release_fixture.h"

#include <random>

namespace fzw::test {

namespace fs = std::filesystem;

const std::vector<std::string> ReleaseFixture::kPlatforms = {"darwin", "linux", "win32", "win64"};

std::string pseudoRandomBytes(std::size_t size, unsigned seed) {
  std::mt19937 generator(seed);
  std::string bytes(size, '\0');
  // The standard fixes mt19937's output for a seed, so the bytes are the same on each run; a
  // shorter size gives a prefix of a longer one.
  for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xff);
  return bytes;
}

ReleaseFixture::ReleaseFixture() {
  const std::string map1 = pseudoRandomBytes(300000, 1);
  std::string map2 = map1;
  // Both replacements keep the length, so only the 4000 bytes appended below make the map grow, to
  // 304,000.
  map2.replace(1000, 5, "PATCH");
  map2.replace(150000, 9, "CHIMNEYS!");
  map2 += pseudoRandomBytes(4000, 2);
  write("v1/all/data/map.dat", map1);
  write("v2/all/data/map.dat", map2);
  write("v1/all/readme.txt", "Welcome to Gloamburg, release 1.\n");
  write("v2/all/readme.txt", "Welcome to Gloamburg, release 2. Mind the moths.\n");
  write("v1/all/songs/tavern.txt", "la la la\n");
  write("v2/all/data/guide.txt", "A guide to the districts of Gloamburg.\n");
  write("v2/all/data/copy-a.bin", pseudoRandomBytes(5000, 3));
  write("v2/all/data/copy-b.bin", pseudoRandomBytes(5000, 3));
  write("v2/all/data/empty.txt", "");
  write("v1/linux/FZWEngine", "#!/bin/sh\necho engine 1\n");
  write("v2/linux/FZWEngine", "#!/bin/sh\necho engine 2, now with lanterns\n");
  write("v2/linux/lib/libshared.so", "shared library bytes");
  write("v2/darwin/lib/libshared.so", "shared library bytes");
  write("v1/win64/FZWEngine64.exe", "MZ engine 64");
  write("v2/win64/FZWEngine64.exe", "MZ engine 64");
  write("v1/linux/data/extra.bin", "extra for linux, release 1");
  write("v1/win64/data/extra.bin", "extra for win64, release 1");
  write("v2/all/data/extra.bin", "extra for everyone, release 2");
}

void ReleaseFixture::write(const std::string& relative, const std::string& content) const {
  dir_.write(relative, content);
}

std::map<std::string, std::string> ReleaseFixture::newestContents() const {
  std::map<std::string, std::string> contents;
  for (const auto& [path, bytes] : readTree(v2())) {
    // "linux/lib/libshared.so" becomes "lib/libshared.so". If two platform folders hold one name,
    // the later path wins, which is harmless while their bytes are equal.
    contents[path.substr(path.find('/') + 1)] = bytes;
  }
  return contents;
}

std::map<std::string, std::set<std::string>> ReleaseFixture::newestPlatforms() const {
  std::map<std::string, std::set<std::string>> platforms;
  for (const auto& [path, bytes] : readTree(v2())) {
    const std::string folder = path.substr(0, path.find('/'));
    const std::string name = path.substr(path.find('/') + 1);
    if (folder == "all") {
      platforms[name].insert(kPlatforms.begin(), kPlatforms.end());
    } else {
      platforms[name].insert(folder);
    }
  }
  return platforms;
}

// Contents that did not change in v2, and names dropped from it, are included too, so callers must
// filter them. Equal contents from two platforms merge into one; data/extra.bin keeps two.
std::map<std::string, std::set<std::string>> ReleaseFixture::olderContents() const {
  std::map<std::string, std::set<std::string>> older;
  for (const auto& [path, bytes] : readTree(v1()))
    older[path.substr(path.find('/') + 1)].insert(bytes);
  return older;
}

std::map<std::string, std::string> readTree(const fs::path& root) {
  std::map<std::string, std::string> files;
  for (const auto& entry : fs::recursive_directory_iterator(root)) {
    if (entry.is_regular_file()) {
      // Relative paths with forward slashes let trees under different roots be compared directly;
      // empty folders leave no entry.
      files[entry.path().lexically_relative(root).generic_string()] = readFile(entry.path());
    }
  }
  return files;
}

}  // namespace fzw::test
