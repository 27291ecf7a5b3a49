/*
 * Collects the files of the release folders as a sorted list, with digests left empty for a later
 * step. Control goes from the list of releases to each release's platform folders and then down
 * through their subfolders, where every regular file has its name checked before it is added.
 * Anything unexpected ends the scan with an exception instead of being skipped, so a returned list
 * covers the releases completely.
 */
#include "release_scanner.h"

#include <algorithm>
#include <system_error>
#include <tuple>

#include "publish_error.h"
#include "publishable_name.h"

namespace fzw::publish {

namespace fs = std::filesystem;

namespace {

bool isWindowsTag(const std::string& tag) {
  // Searching backwards from position 0 can match only at the start, which makes this a prefix
  // test: "win64" matches, "darwin" does not.
  return tag.rfind("win", 0) == 0;
}

std::string joined(const std::vector<std::string>& items) {
  std::string text;
  for (const auto& item : items) text += (text.empty() ? "" : ", ") + item;
  return text;
}

fs::file_status statusOf(const fs::path& path) {
  std::error_code ec;
  // Looks at the link itself, not at what it points to; a status that followed links would hide
  // them from the check below.
  fs::file_status status = fs::symlink_status(path, ec);
  if (ec) throw PublishError("cannot read " + path.string() + ": " + ec.message());
  return status;
}

void refuseUnlessPlainFileOrFolder(const fs::path& path, fs::file_status status) {
  if (fs::is_symlink(status)) {
    throw PublishError(path.string() +
                       " is a symbolic link; copy the file itself into the release folder");
  }
  if (!fs::is_regular_file(status) && !fs::is_directory(status)) {
    throw PublishError(path.string() + " is neither a file nor a folder");
  }
}

}  // namespace

ReleaseScanner::ReleaseScanner(std::vector<std::string> platforms)
    : platforms_(std::move(platforms)) {}

std::vector<SourceFile> ReleaseScanner::scan(const std::vector<fs::path>& releases) const {
  std::vector<SourceFile> files;
  for (std::size_t i = 0; i < releases.size(); ++i) scanRelease(i, releases[i], files);
  // Directory iteration has no fixed order. Sorting makes the result repeatable and puts older
  // releases first, which matters to code that keeps the first file it meets.
  std::sort(files.begin(), files.end(), [](const SourceFile& a, const SourceFile& b) {
    return std::tie(a.release, a.platformFolder, a.name) <
           std::tie(b.release, b.platformFolder, b.name);
  });
  return files;
}

void ReleaseScanner::scanRelease(std::size_t release, const fs::path& root,
                                 std::vector<SourceFile>& files) const {
  std::error_code ec;
  // This test follows links, so the release folder itself may be given as a symbolic link; the
  // entries below it may not be.
  if (!fs::is_directory(root, ec)) {
    throw PublishError("release folder " + root.string() + " does not exist or is not a folder");
  }
  fs::directory_iterator entries(root, ec);
  if (ec) throw PublishError("cannot list " + root.string() + ": " + ec.message());
  while (entries != fs::directory_iterator()) {
    const fs::path& path = entries->path();
    const std::string name = path.filename().string();
    fs::file_status status = statusOf(path);
    refuseUnlessPlainFileOrFolder(path, status);
    // A stray file at the top level is refused, and so is the folder of a platform that was not
    // asked for. A missing platform folder is accepted.
    if (!fs::is_directory(status) || !isKnownFolder(name)) {
      throw PublishError(path.string() + ": a release folder holds only platform folders (" +
                         joined(platforms_) + ") and \"" + kAllPlatforms + "\"");
    }
    scanPlatformFolder(release, name, path, files);
    // `path` refers to the iterator's current entry, so its uses must come before this step. On
    // failure the iterator becomes the end iterator; without the check below, the loop would stop
    // as if the listing were complete.
    entries.increment(ec);
    if (ec) throw PublishError("cannot list " + root.string() + ": " + ec.message());
  }
}

void ReleaseScanner::scanPlatformFolder(std::size_t release, const std::string& folderName,
                                        const fs::path& folder,
                                        std::vector<SourceFile>& files) const {
  std::error_code ec;
  fs::recursive_directory_iterator entries(folder, ec);
  if (ec) throw PublishError("cannot list " + folder.string() + ": " + ec.message());
  while (entries != fs::recursive_directory_iterator()) {
    const fs::path& path = entries->path();
    fs::file_status status = statusOf(path);
    refuseUnlessPlainFileOrFolder(path, status);
    // Folders are walked but not recorded, so an empty folder leaves no trace in the result.
    if (fs::is_regular_file(status)) files.push_back(fileAt(release, folderName, folder, path));
    entries.increment(ec);
    if (ec)
      throw PublishError("cannot list a folder below " + folder.string() + ": " + ec.message());
  }
}

SourceFile ReleaseScanner::fileAt(std::size_t release, const std::string& folderName,
                                  const fs::path& folder, const fs::path& path) const {
  // Cuts the platform folder off the path: "r1/win64/data/a.pak" below "r1/win64" becomes
  // "data/a.pak". This is done on the text alone, which works because the iterator builds its
  // paths by extending `folder`.
  const std::string name = path.lexically_relative(folder).generic_string();
  if (auto why = whyNotPublishable(name, reachesWindows(folderName))) {
    throw PublishError("cannot publish " + path.string() + ": " + *why);
  }
  std::error_code ec;
  std::uintmax_t size = fs::file_size(path, ec);
  if (ec) throw PublishError("cannot read " + path.string() + ": " + ec.message());
  return {release, folderName, name, path, size, {}};
}

bool ReleaseScanner::isKnownFolder(const std::string& name) const {
  return name == kAllPlatforms ||
         std::find(platforms_.begin(), platforms_.end(), name) != platforms_.end();
}

bool ReleaseScanner::reachesWindows(const std::string& folderName) const {
  // Files under "all" go to every requested platform, so a single Windows tag among them brings in
  // the stricter naming rules.
  if (folderName != kAllPlatforms) return isWindowsTag(folderName);
  return std::any_of(platforms_.begin(), platforms_.end(), isWindowsTag);
}

}  // namespace fzw::publish
