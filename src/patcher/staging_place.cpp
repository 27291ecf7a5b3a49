/*
 * Chooses a staging directory on the target's filesystem, since a plain rename cannot cross
 * filesystems; the flag is true when that is the target's own directory.
 */
#include "patcher/staging_place.h"

#include "platform/file_replace.h"

namespace fzw {

StagingPlace StagingPlace::forTarget(const std::optional<std::filesystem::path>& tempdir,
                                     const std::filesystem::path& target) {
  const std::filesystem::path temporary = tempdir.value_or(std::filesystem::temp_directory_path());
  std::filesystem::path targetDirectory = target.parent_path();
  // A bare name such as "data.bin" has an empty parent, which names no directory to compare.
  if (targetDirectory.empty()) targetDirectory = ".";
  if (platform::sameFilesystem(temporary, targetDirectory)) return {temporary, false};
  return {targetDirectory, true};
}

}  // namespace fzw
