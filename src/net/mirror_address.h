#pragma once

#include <string>

namespace fzw {

// The addresses of files on one mirror, for a pass that asks it for many names. A plain name
// (letters, digits, "-", ".", "_", "~" and "/" between segments that are neither empty nor a
// dot segment) resolves to the mirror's folder followed by the name as it is, so only the
// folder is worked out by the URL parser, once; any other name goes through
// HttpClient::resolve, which gives the same answer for plain names.
class MirrorAddress {
 public:
  explicit MirrorAddress(std::string mirror);

  // As HttpClient::resolve(mirror, name); throws std::invalid_argument as that does.
  std::string of(const std::string& name) const;

  static bool isPlainName(const std::string& name);
  const std::string& mirror() const { return mirror_; }

 private:
  std::string mirror_;
  std::string folder_;  // with its closing "/"; empty when the mirror is not an absolute address
};

}  // namespace fzw
