#pragma once

#include <stdexcept>

namespace fzw {

// A download, a patch or a patched result whose SHA-1 digest is not the expected one.
class HashMismatchException : public std::runtime_error {
 public:
  HashMismatchException() : std::runtime_error("SHA-1 digest mismatch") {}
};

}  // namespace fzw
