#pragma once

#include <cstddef>
#include <filesystem>
#include <iostream>
#include <optional>
#include <string>

#include "accounts/saved_logins.h"

namespace fzw {

// The `.users` file: an xz stream of the record's JSON text. It holds login cookies, so it is
// written for its owner alone (mode 0600 whatever the umask) and replaced atomically: the new
// bytes go to a temporary file in the same folder, reach the disk, then take the old file's
// name in one rename. A failed write leaves the previous file as it was.
class UsersFile {
 public:
  // The record in the file: an empty one when the file does not exist or its bytes are not a
  // compressed stream; see SavedLoginsDecoder for the text. Throws std::system_error when the
  // file exists but cannot be read.
  static SavedLogins read(const std::filesystem::path& path, std::ostream& notes = std::cout);

  // Throws std::system_error (file system) or LzmaError (compressor); the old file stays.
  static void write(const std::filesystem::path& path, const SavedLogins& record);

  // The file's bytes, at most kMaxReadSize of them, or nullopt when there is no such file.
  static std::optional<std::string> readBytes(const std::filesystem::path& path);
  static void replaceAtomically(const std::filesystem::path& path, const std::string& bytes);

  // A real file is a few hundred bytes; a larger one is damaged and its tail is not read.
  static constexpr std::size_t kMaxReadSize = std::size_t{64} << 20;
};

}  // namespace fzw
