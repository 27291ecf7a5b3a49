/*
 * Builds the game releases the launcher tests publish and checks what ends up in a game folder. A
 * release held in memory is written out as input folders, which fzw-publish turns into a content
 * tree. That tree's manifest is read back and becomes the yardstick for the folder checks. Files
 * are compared by SHA-1 digest, and the checks gather faults as text instead of stopping at the
 * first one. The manifest can be read only after a publish has written it.
 */
#include "game_content.h"

#include <openssl/evp.h>

#include <fstream>
#include <memory>
#include <random>
#include <stdexcept>

#include <nlohmann/json.hpp>

#include "child_process.h"
#include "support/temp_dir.h"

namespace fzw::e2e {

namespace fs = std::filesystem;

namespace {

const fs::path kPublish = fs::path(FZW_BINARY_DIR) / "bin/fzw-publish";

// An incremental SHA-1. hex() finalises the context, so it is called once, after the last add();
// the context is freed with the object.
class Sha1 {
 public:
  Sha1() : context_(EVP_MD_CTX_new(), EVP_MD_CTX_free) {
    EVP_DigestInit_ex(context_.get(), EVP_sha1(), nullptr);
  }
  void add(const char* data, std::size_t size) { EVP_DigestUpdate(context_.get(), data, size); }
  std::string hex() {
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    EVP_DigestFinal_ex(context_.get(), digest, &length);
    static const char* const kDigits = "0123456789abcdef";
    std::string text;
    for (unsigned int i = 0; i < length; ++i) {
      // The high four bits come first: a byte 0x3c becomes "3c", and a byte 0x05 keeps its leading
      // zero as "05".
      text += kDigits[digest[i] >> 4];
      text += kDigits[digest[i] & 15];
    }
    return text;
  }

 private:
  std::unique_ptr<EVP_MD_CTX, decltype(&EVP_MD_CTX_free)> context_;
};

// Game file names such as "docs/credits.txt" contain folders, so the parent is created before the
// file is written.
void writeFileAt(const fs::path& path, const std::string& content) {
  fs::create_directories(path.parent_path());
  test::writeFile(path, content);
}

}  // namespace

std::string sha1Hex(const std::string& bytes) {
  Sha1 digest;
  digest.add(bytes.data(), bytes.size());
  return digest.hex();
}

std::string fileSha1Hex(const fs::path& file) {
  std::ifstream in(file, std::ios::binary);
  if (!in) throw std::runtime_error("cannot read " + file.string());
  Sha1 digest;
  std::vector<char> buffer(1 << 16);
  // The last read usually comes up short and sets the stream's fail state, which ends the loop.
  // gcount() still tells how many bytes it delivered, so the tail is hashed too; an empty file
  // adds zero bytes and yields the digest of empty input.
  while (in) {
    in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
    digest.add(buffer.data(), static_cast<std::size_t>(in.gcount()));
  }
  return digest.hex();
}

std::string randomBytes(std::size_t size, std::uint64_t seed) {
  std::mt19937_64 generator(seed);
  std::string bytes(size, '\0');
  // Each byte takes the low eight bits of one 64-bit draw. The same seed with a larger size
  // therefore gives the same bytes followed by more, so contents meant to be unrelated need
  // different seeds.
  for (auto& byte : bytes) byte = static_cast<char>(generator() & 0xff);
  return bytes;
}

void writeRelease(const GameRelease& release, const fs::path& folder) {
  for (const auto& [name, file] : release)
    writeFileAt(folder / file.platformFolder / name, file.content);
}

void installRelease(const GameRelease& release, const fs::path& gameFolder) {
  for (const auto& [name, file] : release) writeFileAt(gameFolder / name, file.content);
}

void PublishedTree::publish(const std::vector<fs::path>& releases,
                            const std::vector<std::string>& mirrors) const {
  // The options come first, with one "--mirror" pair per address in the order to try, then the
  // tree's root, then the release folders oldest first.
  std::vector<std::string> arguments = {kPublish.string(), "--quiet", "--platforms", "linux"};
  for (const auto& mirror : mirrors) {
    arguments.push_back("--mirror");
    arguments.push_back(mirror);
  }
  arguments.push_back(root_.string());
  for (const auto& release : releases) arguments.push_back(release.string());
  runChecked(arguments, std::chrono::seconds(300));
}

void PublishedTree::setMirrors(const std::vector<std::string>& mirrors) const {
  // The list is written beside the real file and renamed over it. On Linux a rename within one
  // folder replaces the target in one step, so a server reading at that moment gets the old list
  // or the new one, not a half-written one.
  const auto staged = root_ / "mirrors.txt.new";
  test::writeFile(staged, nlohmann::json(mirrors).dump());
  fs::rename(staged, root_ / "mirrors.txt");
}

Manifest PublishedTree::manifest() const {
  const auto document = nlohmann::json::parse(test::readFile(root_ / "content/patchmanifest.txt"));
  Manifest manifest;
  for (const auto& [name, entry] : document.items()) {
    ManifestEntry parsed;
    parsed.hash = entry.at("hash").get<std::string>();
    // A null "dl" means the file is downloaded under its own name.
    parsed.download = entry.at("dl").is_null() ? name : entry.at("dl").get<std::string>();
    for (const auto& [from, patch] : entry.at("patches").items()) {
      parsed.patchByFrom[from] = patch.at("filename").get<std::string>();
    }
    manifest[name] = parsed;
  }
  return manifest;
}

FolderCheck checkUpToDate(const fs::path& gameFolder, const Manifest& manifest) {
  std::map<std::string, std::set<std::string>> allowed;
  // The set holds just the current digest, without the empty text, so a missing file is a fault
  // here.
  for (const auto& [name, entry] : manifest) allowed[name] = {entry.hash};
  return checkAllowedContents(gameFolder, allowed);
}

FolderCheck checkAllowedContents(const fs::path& gameFolder,
                                 const std::map<std::string, std::set<std::string>>& allowed) {
  FolderCheck check;
  for (const auto& [name, digests] : allowed) {
    ++check.filesChecked;
    const fs::path file = gameFolder / name;
    std::error_code error;
    // The overload with an error code reports a missing path as false instead of throwing. A
    // folder at the file's path also counts as missing.
    if (!fs::is_regular_file(file, error)) {
      if (!digests.count("")) check.faults.push_back(name + ": missing");
      continue;
    }
    const std::string digest = fileSha1Hex(file);
    if (!digests.count(digest)) {
      check.faults.push_back(name + ": unexpected content " + digest + " (" +
                             std::to_string(fs::file_size(file)) + " bytes)");
    }
  }
  return check;
}

std::vector<std::string> strayFiles(const fs::path& gameFolder, const Manifest& manifest) {
  std::vector<std::string> stray;
  for (const auto& entry : fs::recursive_directory_iterator(gameFolder)) {
    if (!entry.is_regular_file()) continue;
    // generic_string() puts "/" between components, the form the manifest's keys use, so the
    // lookup below can match.
    const std::string name = fs::relative(entry.path(), gameFolder).generic_string();
    if (manifest.count(name) || name == ".users" || name == "crash.txt") continue;
    // Compressed bytes of cut-off downloads, kept for the next run; never at a game file's path.
    if (name.rfind(".partial/", 0) == 0) continue;
    stray.push_back(name);
  }
  return stray;
}

}  // namespace fzw::e2e
