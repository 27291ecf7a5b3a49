#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/temp_dir.h"

namespace fzw::test {

// Two releases of game files as a publisher would get them, and what a correct content tree of
// them holds, worked out here from the files themselves:
//   v1/all, v2/all        files of every platform; map.dat changes a little, the readme changes,
//                          a song is dropped, a guide is added, two copies share one content
//   v1/linux, v2/linux    the engine changes; a library is shared with darwin in v2
//   v1/win64, v2/win64    the 64-bit engine stays the same
//   data/extra.bin        linux and win64 had different contents in v1; v2/all has a third
class ReleaseFixture {
 public:
  static const std::vector<std::string> kPlatforms;

  ReleaseFixture();

  const std::filesystem::path& root() const { return dir_.path(); }
  std::filesystem::path v1() const { return dir_ / "v1"; }
  std::filesystem::path v2() const { return dir_ / "v2"; }
  void write(const std::string& relative, const std::string& content) const;

  // What the newest release holds: name -> content, and name -> platforms that get it.
  std::map<std::string, std::string> newestContents() const;
  std::map<std::string, std::set<std::string>> newestPlatforms() const;
  // name -> the older contents of that name (any platform folder of v1).
  std::map<std::string, std::set<std::string>> olderContents() const;

 private:
  TempDir dir_{"fzw-releases-"};
};

// Every file below `root`: relative path -> bytes.
std::map<std::string, std::string> readTree(const std::filesystem::path& root);

// Bytes that look random and compress badly, the same every time for a seed.
std::string pseudoRandomBytes(std::size_t size, unsigned seed);

}  // namespace fzw::test
