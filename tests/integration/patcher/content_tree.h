#pragma once

#include <filesystem>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace fzw::test {

// A content tree as the download servers publish it, made with the real bzip2 and bsdiff
// tools, below `root` (which a mirror serves):
//   mirror/<name>.bz2                   whole files
//   mirror/patches/<name>.<n>.patch.bz2 patches
//   content/patchmanifest.txt           the manifest
//   api/mirrors, mirrors.txt, patches/index.html   the mirror list, for each of its sources
class ContentTree {
 public:
  using Json = nlohmann::ordered_json;

  explicit ContentTree(std::filesystem::path root);

  const std::filesystem::path& root() const { return root_; }

  // Publishes `content` as the current release of `name`; returns its manifest entry.
  Json publish(const std::string& name, const std::string& content,
               const std::vector<std::string>& only = {"linux"});
  // Makes a patch from `oldContent` to `newContent` and adds it to `entry`.
  void addPatch(Json& entry, const std::string& name, const std::string& oldContent,
                const std::string& newContent);
  // Replaces the published download of `name` (to serve wrong or broken bytes).
  void overwriteDownload(const std::string& name, const std::string& bytes);

  void writeManifest(const Json& manifest);
  void writeMirrorList(const std::vector<std::string>& mirrors);

  std::filesystem::path downloadPath(const std::string& name) const;

  static std::string sha1(const std::string& bytes);

 private:
  std::filesystem::path scratch(const std::string& what);

  std::filesystem::path root_;
  int scratchCount_ = 0;
  int patchCount_ = 0;
};

}  // namespace fzw::test
