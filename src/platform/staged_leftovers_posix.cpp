/*
 * Walks a folder once and deletes the regular files that match the prefix and are old enough,
 * skipping whatever cannot be examined or removed.
 */
#include "platform/staged_leftovers.h"

namespace fzw::platform {

namespace fs = std::filesystem;

void removeStagedLeftovers(const fs::path& folder, const std::string& prefix,
                           std::chrono::seconds quietFor) {
  std::error_code error;
  const fs::file_time_type writtenBefore = fs::file_time_type::clock::now() - quietFor;
  for (fs::directory_iterator entry(folder, error), end; !error && entry != end;
       entry.increment(error)) {
    // Searching backwards from position 0 can match only at the start of the name.
    if (entry->path().filename().string().rfind(prefix, 0) != 0) continue;
    std::error_code ignored;
    // is_regular_file follows links, so a link to a file needs the second test to be left alone.
    if (!entry->is_regular_file(ignored) || entry->is_symlink(ignored)) continue;
    const fs::file_time_type written = fs::last_write_time(entry->path(), ignored);
    if (!ignored && written <= writtenBefore) fs::remove(entry->path(), ignored);
  }
}

}  // namespace fzw::platform
