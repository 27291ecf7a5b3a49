#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace fzw::e2e {

// SHA-1 of bytes or of a file's content, 40 lower-case hexadecimal characters.
std::string sha1Hex(const std::string& bytes);
std::string fileSha1Hex(const std::filesystem::path& file);

// Deterministic pseudo-random bytes, so that every run publishes the same game.
std::string randomBytes(std::size_t size, std::uint64_t seed);

// One release of the game: file name (relative, "/" between components) to content, with the
// platform folder it lies in ("all" or a tag).
struct GameFile {
  std::string platformFolder = "all";
  std::string content;
};
using GameRelease = std::map<std::string, GameFile>;

// Writes a release as the folder fzw-publish reads (<folder>/<platform>/<name>).
void writeRelease(const GameRelease& release, const std::filesystem::path& folder);
// Lays a release down as an installed game folder would hold it.
void installRelease(const GameRelease& release, const std::filesystem::path& gameFolder);

struct ManifestEntry {
  std::string hash;
  std::string download;                            // "dl", relative to a mirror
  std::map<std::string, std::string> patchByFrom;  // old digest -> patch file name
};
using Manifest = std::map<std::string, ManifestEntry>;

// A content tree built with fzw-publish from release folders, as the mirrors serve it.
class PublishedTree {
 public:
  explicit PublishedTree(std::filesystem::path root) : root_(std::move(root)) {}

  const std::filesystem::path& root() const { return root_; }
  std::filesystem::path mirrorRoot() const { return root_ / "content"; }

  // Publishes the releases, oldest first, naming the mirrors in the order to try.
  void publish(const std::vector<std::filesystem::path>& releases,
               const std::vector<std::string>& mirrors) const;
  // Rewrites the mirror list of the published tree (served anew at each request).
  void setMirrors(const std::vector<std::string>& mirrors) const;
  Manifest manifest() const;

 private:
  std::filesystem::path root_;
};

// What a comparison of a game folder with the expected contents found.
struct FolderCheck {
  int filesChecked = 0;
  std::vector<std::string> faults;  // one line per file that is not as expected
};

// Every file of the manifest must be present with its digest.
FolderCheck checkUpToDate(const std::filesystem::path& gameFolder, const Manifest& manifest);
// Every file of the manifest must hold one of the allowed digests, or be missing where the
// allowed set holds the empty text. Used after a run that was cut short.
FolderCheck checkAllowedContents(const std::filesystem::path& gameFolder,
                                 const std::map<std::string, std::set<std::string>>& allowed);
// Files in the game folder that belong to no game file and are not the launcher's own
// (.users, crash.txt): what a cut run left behind.
std::vector<std::string> strayFiles(const std::filesystem::path& gameFolder,
                                    const Manifest& manifest);

}  // namespace fzw::e2e
