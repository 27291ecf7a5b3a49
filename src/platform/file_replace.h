#pragma once

#include <chrono>
#include <filesystem>

namespace fzw::platform {

// Whether two existing directories lie on one mount of one filesystem, so that a rename from
// one into the other is a single atomic step. Two mounts of one filesystem (bind mounts, as in
// containers and private temporary folders) count as two where the system tells mounts apart.
// False when either cannot be examined.
bool sameFilesystem(const std::filesystem::path& a, const std::filesystem::path& b);

// Puts `staged` in place of `target` with one rename, so that a reader sees either the old file
// or the new one, never a torn one. `staged` and `target` should lie on one filesystem. An
// existing target keeps its permissions (the new file takes them over).
//
// Elsewhere than on Windows, when the rename fails because the two lie on different mounts
// (EXDEV), the content is copied to a fresh file beginning with "fzw-" beside the target, that
// file is renamed into place, and `staged` is removed.
//
// On Windows a target that is in use (a running program) cannot be replaced; it is renamed
// first to a fresh name beginning with "fzw-" in `asideDirectory`, which must lie on the same
// drive, and stays there. Elsewhere `asideDirectory` is not used. A file held by another
// program (a virus scanner that opens a file just written, an indexer) makes the move fail
// with a sharing or access error for a while: the replace is tried again, waiting longer each
// time, for up to `patience`, or until the process begins closing (ClosingSignal), which ends
// the wait at once with the old file in place and `staged` left as it is. The old file is back
// in place whenever the new one is not.
//
// Throws std::filesystem::filesystem_error when the move fails.
void replaceFile(const std::filesystem::path& staged, const std::filesystem::path& target,
                 const std::filesystem::path& asideDirectory,
                 std::chrono::milliseconds patience = std::chrono::seconds(30));

}  // namespace fzw::platform
