/*
 * Turns the hashed file list into a plan held in four maps. The constructor first merges the
 * newest release's files into one entry per name, then rejects names that clash with folders, and
 * only then derives contents and patches from the finished entries. File digests must be filled in
 * beforehand, because equality of content is decided by comparing them.
 */
#include "publish_plan.h"

#include <algorithm>

#include "publish_error.h"
#include "release_scanner.h"

namespace fzw::publish {

namespace {

std::vector<std::string> platformsOf(const SourceFile& file,
                                     const std::vector<std::string>& platforms) {
  if (file.platformFolder == ReleaseScanner::kAllPlatforms) return platforms;
  return {file.platformFolder};
}

// Keeps the list free of duplicates, so a file found under both "all" and one platform's folder
// names that platform once.
void addSorted(std::vector<std::string>& into, const std::vector<std::string>& more) {
  for (const auto& item : more) {
    if (std::find(into.begin(), into.end(), item) == into.end()) into.push_back(item);
  }
  std::sort(into.begin(), into.end());
}

}  // namespace

PublishPlan::PublishPlan(const std::vector<SourceFile>& files, std::size_t releaseCount,
                         const std::vector<std::string>& platforms) {
  // With no releases the subtraction below would wrap round to the largest size_t; the plan stays
  // empty instead.
  if (releaseCount == 0) return;
  const std::size_t newest = releaseCount - 1;
  for (const auto& file : files) {
    if (file.release == newest) addNewest(file, platforms);
  }
  checkFilesAreNotFolders();
  for (const auto& [name, entry] : entries_) {
    // Names that share a digest collapse here: emplace keeps the path of the first name in map
    // order.
    contents_.emplace(entry.digest, newestPath_.at(name));
  }
  planPatches(files, newest);
}

void PublishPlan::addNewest(const SourceFile& file, const std::vector<std::string>& platforms) {
  auto [it, added] = entries_.try_emplace(file.name);
  PlannedEntry& entry = it->second;
  if (added) {
    entry.digest = file.digest;
    newestPath_[file.name] = file.path;
  } else if (entry.digest != file.digest) {
    const std::filesystem::path& first = newestPath_.at(file.name);
    throw PublishError("\"" + file.name + "\" differs between " + first.string() + " and " +
                       file.path.string() +
                       "; the manifest holds one entry per name, so give the platforms' files "
                       "different names");
  }
  addSorted(entry.only, platformsOf(file, platforms));
}

void PublishPlan::checkFilesAreNotFolders() const {
  // Per platform, every folder that some name needs; a file of the same name cannot coexist.
  std::map<std::string, std::set<std::string>> foldersByPlatform;
  for (const auto& [name, entry] : entries_) {
    // Collects each proper prefix that ends before a slash: "a/b/c" gives "a" and "a/b". All names
    // are gathered before the check below, since a clashing file may sort before or after the
    // folder.
    for (std::size_t slash = name.find('/'); slash != std::string::npos;
         slash = name.find('/', slash + 1)) {
      for (const auto& platform : entry.only)
        foldersByPlatform[platform].insert(name.substr(0, slash));
    }
  }
  for (const auto& [name, entry] : entries_) {
    for (const auto& platform : entry.only) {
      if (foldersByPlatform[platform].count(name)) {
        throw PublishError("\"" + name + "\" is both a file and a folder on " + platform);
      }
    }
  }
}

void PublishPlan::planPatches(const std::vector<SourceFile>& files, std::size_t newest) {
  for (const auto& file : files) {
    if (file.release >= newest) continue;
    auto entry = entries_.find(file.name);
    // A name dropped from the newest release, or one whose old content equals the newest, needs no
    // patch. The platform folder plays no part in the match.
    if (entry == entries_.end() || entry->second.digest == file.digest) continue;
    entry->second.olderDigests.insert(file.digest);
    PatchKey key{file.digest, entry->second.digest};
    // The same pair of digests can come from several releases or names; the first file met
    // supplies the paths and later ones change nothing.
    patches_.try_emplace(
        key, PlannedPatch{file.digest, entry->second.digest, file.path, newestPath_.at(file.name)});
  }
}

}  // namespace fzw::publish
