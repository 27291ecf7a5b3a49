#pragma once

#include <filesystem>

namespace fzw::publish {

// A hidden folder beside the target where the content tree is built. `commit` puts it in the
// target's place in one rename (swapping with an earlier tree); until then the target is left
// as it was, and a staging folder that was not committed is removed with everything in it.
class StagingFolder {
 public:
  // Refuses (PublishError) a target that exists and is neither an empty folder nor a content tree,
  // so that no other folder is ever replaced.
  explicit StagingFolder(const std::filesystem::path& target);
  ~StagingFolder();
  StagingFolder(const StagingFolder&) = delete;
  StagingFolder& operator=(const StagingFolder&) = delete;

  const std::filesystem::path& path() const { return path_; }
  void commit();

 private:
  void replaceInTwoSteps();

  std::filesystem::path target_;
  std::filesystem::path path_;
  bool committed_ = false;
};

}  // namespace fzw::publish
