#pragma once

#include <stdexcept>
#include <string>

namespace fzw::publish {

// A failure the operator can act on: bad input, a tool that failed, a file system refusal.
// Its text is shown as it is, so it names the file or folder concerned.
class PublishError : public std::runtime_error {
 public:
  explicit PublishError(const std::string& what) : std::runtime_error(what) {}
};

}  // namespace fzw::publish
