#pragma once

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
class ContentTreeWriter {
 public:
  ContentTreeWriter(std::filesystem::path root, const BsdiffTool& bsdiff,
                    const ParallelRunner& runner);

  void write(const PublishPlan& plan, const std::vector<std::string>& mirrors);

 private:
  struct PatchDigests {
    std::string patchHash;
    std::string compPatchHash;
  };

  void makeFolders() const;
  void compressContents(const PublishPlan& plan);
  void makePatches(const PublishPlan& plan);
  std::string compressContent(const std::string& digest, const std::filesystem::path& source) const;
  PatchDigests makePatch(const PlannedPatch& patch) const;
  void writeManifest(const PublishPlan& plan) const;
  void writeMirrorList(const std::vector<std::string>& mirrors) const;

  std::filesystem::path root_;
  std::filesystem::path workFolder_;
  const BsdiffTool& bsdiff_;
  const ParallelRunner& runner_;
  std::map<std::string, std::string> compHashes_;  // content digest -> compressed digest
  std::map<PublishPlan::PatchKey, PatchDigests> patchDigests_;
};

}  // namespace fzw::publish
