/*
 * Reads the mirror list and looks up mirror files below one root folder. The object keeps only
 * that path, so nothing is cached between calls. The check method runs the same parsing as a real
 * request.
 */
#include "content_tree.h"

#include <fstream>
#include <stdexcept>

namespace fzw::devserver {

namespace {

const char* const kMirrorList = "mirrors.txt";
const char* const kMirrorRoot = "content";
const char* const kManifest = "patchmanifest.txt";

}  // namespace

ContentTree::ContentTree(std::filesystem::path root) : root_(std::move(root)) {}

void ContentTree::check() const {
  // With an error code, a path that cannot be examined counts as missing instead of throwing a
  // filesystem error.
  std::error_code ec;
  if (!std::filesystem::is_regular_file(root_ / kMirrorList, ec) ||
      !std::filesystem::is_regular_file(root_ / kMirrorRoot / kManifest, ec)) {
    throw std::runtime_error(root_.string() + " is not a content tree (make one with fzw-publish)");
  }
  // Called only for its exceptions; the list and the origin do not matter here.
  mirrorList("https://localhost");
}

nlohmann::ordered_json ContentTree::mirrorList(const std::string& origin) const {
  std::ifstream in(root_ / kMirrorList);
  nlohmann::ordered_json list;
  try {
    // A file that cannot be opened reads as empty input, which is a parse error too.
    list = nlohmann::ordered_json::parse(in);
  } catch (const std::exception& error) {
    throw std::runtime_error("cannot read " + (root_ / kMirrorList).string() + ": " + error.what());
  }
  if (!list.is_array()) throw std::runtime_error(root_.string() + "/mirrors.txt is not a list");
  for (auto& mirror : list) {
    if (!mirror.is_string())
      throw std::runtime_error(root_.string() + "/mirrors.txt holds non-text");
    const std::string address = mirror.get<std::string>();
    if (!address.empty() && address.front() == '/') mirror = origin + address;
  }
  return list;
}

std::optional<ServedFile> ContentTree::mirrorFile(const std::string& urlPath) const {
  return ServedFile::find(root_ / kMirrorRoot, urlPath);
}

}  // namespace fzw::devserver
