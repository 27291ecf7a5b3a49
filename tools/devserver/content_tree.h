#pragma once

#include <filesystem>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "served_file.h"

namespace fzw::devserver {

// A content tree written by fzw-publish: mirrors.txt at its root, the mirror root content/ with
// the manifest, the compressed files and the patches. Read at each request, so a tree that is
// published again while the server runs is served at once.
class ContentTree {
 public:
  explicit ContentTree(std::filesystem::path root);

  // Throws std::runtime_error when the folder is not a content tree.
  void check() const;

  // The mirror list, each entry that is a path ("/content/") made absolute on `origin`
  // ("https://127.0.0.1:8443"). Throws std::runtime_error when mirrors.txt is unreadable.
  nlohmann::ordered_json mirrorList(const std::string& origin) const;

  // A file below the mirror root: `urlPath` is the part after "/content/".
  std::optional<ServedFile> mirrorFile(const std::string& urlPath) const;

 private:
  std::filesystem::path root_;
};

}  // namespace fzw::devserver
