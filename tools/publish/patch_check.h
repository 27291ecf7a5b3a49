#pragma once

#include <filesystem>
#include <string>

namespace fzw::publish {

// Checks a BSDIFF40 patch before it is published: applying it to `from` must give the content
// whose SHA-1 is `expectedDigest`. Throws PublishError naming the patch when it does not.
class PatchCheck {
 public:
  // With the launcher's own bspatch (src/patcher), whole files in memory: for small files.
  static void withLauncherBspatch(const std::filesystem::path& from,
                                  const std::filesystem::path& patch,
                                  const std::string& expectedDigest);

  // Applies the patch as it is read, hashing the result instead of keeping it: memory stays a
  // few buffers whatever the size, so a patch to a file of gigabytes is checked as well.
  static void streaming(const std::filesystem::path& from, const std::filesystem::path& patch,
                        const std::string& expectedDigest);

 private:
  class BlockReader;
};

}  // namespace fzw::publish
