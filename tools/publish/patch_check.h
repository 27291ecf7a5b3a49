#pragma once

#include <filesystem>
#include <string>

namespace fzw::publish {

// Checks a BSDIFF40 patch before it is published: applying it to `from` must give the content
// whose SHA-1 is `expectedDigest`. The launcher's own apply does it, as a stream that hashes the
// result instead of keeping it, so a patch to a file of gigabytes is checked in a few buffers.
class PatchCheck {
 public:
  // Throws PublishError naming the patch when it does not give the new file.
  static void apply(const std::filesystem::path& from, const std::filesystem::path& patch,
                    const std::string& expectedDigest);
};

}  // namespace fzw::publish
