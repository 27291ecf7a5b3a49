#pragma once

#include <cstdint>
#include <filesystem>
#include <system_error>
#include <vector>

#include "platform/file_stamp.h"

namespace fzw::platform {

// The file calls that the patch run and the launcher make on game files, by path. Elsewhere than
// on Windows they are std::filesystem's own. On Windows they use the system's "W" calls with
// the path in the long form past the classic limit (long_path.h): the C++ library's calls go
// through the C runtime, which refuses paths longer than 260 characters, and the long form too.
//
// Each takes an error code as std::filesystem does: a path that does not exist is no error for
// the questions (the answer is false), and a failure leaves the error set. The forms without one
// throw std::filesystem::filesystem_error instead.

// What lies at `path` (following links): not_found when nothing does.
std::filesystem::file_type fileType(const std::filesystem::path& path, std::error_code& error);

bool fileExists(const std::filesystem::path& path, std::error_code& error);
bool fileExists(const std::filesystem::path& path);
bool isRegularFile(const std::filesystem::path& path, std::error_code& error);
bool isDirectory(const std::filesystem::path& path, std::error_code& error);
bool isDirectory(const std::filesystem::path& path);

// Creates the folder (its parent must exist); false when it exists already.
bool createDirectory(const std::filesystem::path& path, std::error_code& error);
bool createDirectory(const std::filesystem::path& path);
// Creates the folder and every missing folder above it; false when it existed. A part of the
// path that exists as a file is an error.
bool createDirectories(const std::filesystem::path& path, std::error_code& error);
bool createDirectories(const std::filesystem::path& path);

std::uintmax_t fileSize(const std::filesystem::path& path, std::error_code& error);
// Size and last write of the file at `path`, in one look.
FileStamp fileStamp(const std::filesystem::path& path, std::error_code& error);
std::filesystem::file_time_type lastWriteTime(const std::filesystem::path& path,
                                              std::error_code& error);

// Removes a file or an empty folder; false when there was none.
bool removeFile(const std::filesystem::path& path, std::error_code& error);
// Removes a file or a folder with everything in it; the number of entries removed, or
// static_cast<std::uintmax_t>(-1) on a failure.
std::uintmax_t removeAll(const std::filesystem::path& path, std::error_code& error);

// The paths of the entries directly in the folder `path` ("." and ".." left out), in no
// particular order.
std::vector<std::filesystem::path> directoryEntries(const std::filesystem::path& path,
                                                    std::error_code& error);
std::vector<std::filesystem::path> directoryEntries(const std::filesystem::path& path);

// The room on the filesystem that holds `path`.
std::filesystem::space_info diskSpace(const std::filesystem::path& path, std::error_code& error);

// `path` as a C++ file stream opens it: the long form on Windows (the runtime hands a stream's
// path to the system as it is), `path` itself elsewhere.
std::filesystem::path fileStreamPath(const std::filesystem::path& path);

}  // namespace fzw::platform
