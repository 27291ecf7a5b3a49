#pragma once

#include <filesystem>
#include <map>
#include <set>
#include <string>
#include <utility>
#include <vector>

#include "source_file.h"

namespace fzw::publish {

// One game file of the newest release as the manifest lists it.
struct PlannedEntry {
  std::vector<std::string> only;       // platform tags, sorted
  std::string digest;                  // SHA-1 of the newest content
  std::set<std::string> olderDigests;  // older contents a patch leads from
};

// A patch from one content to another, with a file holding each.
struct PlannedPatch {
  std::string fromDigest;
  std::string toDigest;
  std::filesystem::path fromPath;
  std::filesystem::path toPath;
};

// What to publish, worked out from the hashed files of every release: the manifest entries of
// the newest release, each distinct newest content once, and each distinct patch once. Refuses
// (PublishError) a name whose newest content differs between platforms, since the manifest has
// one entry per name, and a name that is a file and a folder on the same platform.
class PublishPlan {
 public:
  using PatchKey = std::pair<std::string, std::string>;  // from, to

  PublishPlan(const std::vector<SourceFile>& files, std::size_t releaseCount,
              const std::vector<std::string>& platforms);

  const std::map<std::string, PlannedEntry>& entries() const { return entries_; }
  const std::map<std::string, std::filesystem::path>& contents() const { return contents_; }
  const std::map<PatchKey, PlannedPatch>& patches() const { return patches_; }

 private:
  void addNewest(const SourceFile& file, const std::vector<std::string>& platforms);
  void checkFilesAreNotFolders() const;
  void planPatches(const std::vector<SourceFile>& files, std::size_t newest);

  std::map<std::string, PlannedEntry> entries_;
  std::map<std::string, std::filesystem::path> newestPath_;  // a newest file of each name
  std::map<std::string, std::filesystem::path> contents_;
  std::map<PatchKey, PlannedPatch> patches_;
};

}  // namespace fzw::publish
