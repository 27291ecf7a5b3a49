#pragma once

#include <stdexcept>
#include <string>

namespace fzw {

// The local disk could not take a file: the free space fell to its reserve, or a file or folder
// could not be written. It fails the one file and is never a mirror's failure: another mirror
// would fill the same disk, and dropping a healthy mirror would cost every other file.
class LocalWriteFailure : public std::runtime_error {
 public:
  explicit LocalWriteFailure(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace fzw
