#pragma once

#include <stdexcept>
#include <string>

namespace fzw {

// Input that is not a well-formed bzip2 stream (or a decoder that could not be started).
class Bzip2Error : public std::runtime_error {
 public:
  explicit Bzip2Error(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace fzw
