/*
 * Builds a new tree beside its target and puts it in place by renaming. The constructor checks
 * that the target may be replaced and creates the temporary folder; the caller fills that folder
 * and then calls commit. path_ names whatever the destructor has to delete: the unfinished tree
 * before a commit, the replaced tree or nothing after it.
 */
#include "staging_folder.h"

#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>

#include <cerrno>
#include <cstring>
#include <string>
#include <system_error>

#include "content_tree_layout.h"
#include "publish_error.h"

namespace fzw::publish {

namespace fs = std::filesystem;

namespace {

bool isContentTree(const fs::path& folder) {
  std::error_code ec;
  // Both files must be present; an error while looking counts as absent, which leads to a refusal.
  return fs::is_regular_file(folder / layout::kMirrorList, ec) &&
         fs::is_regular_file(folder / layout::kManifest, ec);
}

bool isEmptyFolder(const fs::path& folder) {
  std::error_code ec;
  return fs::is_directory(folder, ec) && fs::is_empty(folder, ec) && !ec;
}

void checkReplaceable(const fs::path& target) {
  std::error_code ec;
  // Links are not followed, so a target that is a symbolic link is not taken for a folder and is
  // refused.
  fs::file_status status = fs::symlink_status(target, ec);
  if (ec && ec != std::errc::no_such_file_or_directory) {
    throw PublishError("cannot look at " + target.string() + ": " + ec.message());
  }
  if (!fs::exists(status)) return;
  if (fs::is_directory(status) && (isEmptyFolder(target) || isContentTree(target))) return;
  throw PublishError(target.string() +
                     " exists and is not a content tree; refusing to replace it (choose another "
                     "output folder or remove it)");
}

fs::path makeStagingFolder(const fs::path& target) {
  // The staging folder shares the target's parent because rename does not work across file
  // systems. For "out" the parent is "." and the pattern ".out.publish-XXXXXX".
  fs::path parent = target.parent_path().empty() ? fs::path(".") : target.parent_path();
  std::error_code ec;
  if (!fs::is_directory(parent, ec)) {
    throw PublishError("the folder " + parent.string() + " for the output does not exist");
  }
  std::string pattern = (parent / ("." + target.filename().string() + ".publish-XXXXXX")).string();
  // mkdtemp overwrites the X characters in place, so afterwards `pattern` holds the real name.
  if (!mkdtemp(pattern.data())) {
    throw PublishError("cannot create a folder in " + parent.string() + ": " +
                       std::strerror(errno));
  }
  return pattern;
}

}  // namespace

StagingFolder::StagingFolder(const fs::path& target) : target_(target) {
  if (target.filename().empty() || target.filename() == "." || target.filename() == "..") {
    throw PublishError("the output must name a folder, not " + target.string());
  }
  checkReplaceable(target);
  path_ = makeStagingFolder(target);
}

StagingFolder::~StagingFolder() {
  std::error_code ec;
  fs::remove_all(path_, ec);  // after a commit this holds the replaced tree
}

void StagingFolder::commit() {
  if (committed_) return;
  checkReplaceable(target_);  // it may have changed while the tree was built
  // A fresh target or an empty folder is replaced by a plain rename; an earlier tree is swapped
  // with the new one, so the target never goes missing, and the old tree then goes with path_.
  if (::rename(path_.c_str(), target_.c_str()) == 0) {
    committed_ = true;
    // The folder now lives under the target's name, so the destructor has nothing left to remove.
    path_.clear();
    return;
  }
  // These two codes mean that the target is a folder with content, which a plain rename cannot
  // replace; other errors are final.
  if (errno != ENOTEMPTY && errno != EEXIST) {
    throw PublishError("cannot move the new tree to " + target_.string() + ": " +
                       std::strerror(errno));
  }
  // Swaps the two names in one step. path_ keeps its value but now leads to the old tree, which
  // the destructor deletes.
  if (::renameat2(AT_FDCWD, path_.c_str(), AT_FDCWD, target_.c_str(), RENAME_EXCHANGE) != 0) {
    if (errno != EINVAL && errno != ENOSYS) {
      throw PublishError("cannot replace " + target_.string() + ": " + std::strerror(errno));
    }
    replaceInTwoSteps();  // a file system without the swap
  }
  committed_ = true;
}

// Between the two renames the target does not exist for a moment. If the second one fails, the old
// tree is moved back.
void StagingFolder::replaceInTwoSteps() {
  fs::path aside = path_.string() + ".old";
  if (::rename(target_.c_str(), aside.c_str()) != 0) {
    throw PublishError("cannot move " + target_.string() + " aside: " + std::strerror(errno));
  }
  if (::rename(path_.c_str(), target_.c_str()) != 0) {
    // Saved first, because the rename that restores the old tree can overwrite errno.
    const int error = errno;
    ::rename(aside.c_str(), target_.c_str());
    throw PublishError("cannot move the new tree to " + target_.string() + ": " +
                       std::strerror(error));
  }
  // Hands the old tree to the destructor for removal.
  path_ = aside;
}

}  // namespace fzw::publish
