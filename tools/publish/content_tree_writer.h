#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "bsdiff_tool.h"
#include "parallel_runner.h"
#include "publish_plan.h"

namespace fzw::publish {

// Writes the files of a content tree (see content_tree_layout.h) into an empty folder: the
// compressed contents and the patches on the runner's threads, then the manifest and the
// mirror list.
//
// A patch between files no larger than `largeFileThreshold` is made by bsdiff; a larger pair, or
// one with an empty file, by BlockDiff. Every BlockDiff patch and the first kCheckedSmallPatches
// bsdiff ones (in the plan's order) are applied before they are published (PatchCheck): a patch
// that does not give the new file fails the run.
class ContentTreeWriter {
 public:
  struct PatchSettings {
    std::uint64_t largeFileThreshold;
    std::size_t diffIndexEntries;
  };
  static constexpr std::size_t kCheckedSmallPatches = 3;

  ContentTreeWriter(std::filesystem::path root, const BsdiffTool& bsdiff,
                    const ParallelRunner& runner, PatchSettings settings);

  void write(const PublishPlan& plan, const std::vector<std::string>& mirrors);

  std::size_t largePatches() const { return largePatches_; }
  std::size_t checkedPatches() const { return checkedPatches_; }

 private:
  struct PatchDigests {
    std::string patchHash;
    std::string compPatchHash;
  };

  void makeFolders() const;
  void compressContents(const PublishPlan& plan);
  void makePatches(const PublishPlan& plan);
  std::string compressContent(const std::string& digest, const std::filesystem::path& source) const;
  bool isLarge(const PlannedPatch& patch) const;
  bool usesBuiltInDiff(const PlannedPatch& patch) const;
  // `check`: apply the patch before it is published (PatchCheck).
  PatchDigests makePatch(const PlannedPatch& patch, bool check) const;
  void writeManifest(const PublishPlan& plan) const;
  void writeMirrorList(const std::vector<std::string>& mirrors) const;

  std::filesystem::path root_;
  std::filesystem::path workFolder_;
  const BsdiffTool& bsdiff_;
  const ParallelRunner& runner_;
  PatchSettings settings_;
  std::size_t largePatches_ = 0;
  std::size_t checkedPatches_ = 0;
  std::map<std::string, std::string> compHashes_;  // content digest -> compressed digest
  std::map<PublishPlan::PatchKey, PatchDigests> patchDigests_;
};

}  // namespace fzw::publish
