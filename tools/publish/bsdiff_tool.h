#pragma once

#include <filesystem>
#include <string>

namespace fzw::publish {

// Runs the bsdiff program (Debian's bsdiff package) as a child process to make a BSDIFF40 patch.
class BsdiffTool {
 public:
  explicit BsdiffTool(std::string program);

  // Writes the patch from `from` to `to` into the new file `patch`; its messages go to
  // `patch` + ".log". Throws PublishError when the program cannot be run or fails.
  void makePatch(const std::filesystem::path& from, const std::filesystem::path& to,
                 const std::filesystem::path& patch) const;

 private:
  std::string program_;
};

}  // namespace fzw::publish
