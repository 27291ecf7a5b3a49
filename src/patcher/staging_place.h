#pragma once

#include <filesystem>
#include <optional>

namespace fzw {

// Where a new file is written before it is renamed into place.
struct StagingPlace {
  std::filesystem::path directory;
  // True when the file is staged in the game folder itself, because the temporary directory
  // lies on another filesystem and a rename from there would not be atomic (or would fail).
  bool besideTarget = false;

  // The run's staging directory (the system's temporary one when none) if it shares the
  // target's filesystem, else the target's own folder.
  static StagingPlace forTarget(const std::optional<std::filesystem::path>& tempdir,
                                const std::filesystem::path& target);
};

}  // namespace fzw
