#pragma once

#include <stdexcept>
#include <string>

namespace fzw {

// A patch that is not a well-formed bsdiff 4 patch, or one that does not fit the old content.
class BspatchError : public std::runtime_error {
 public:
  explicit BspatchError(const std::string& what) : std::runtime_error("bad patch: " + what) {}
};

}  // namespace fzw
