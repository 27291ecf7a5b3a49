/*
 * Builds on disk what a mirror serves, and the JSON that describes it. Content passes through
 * numbered scratch files into the external tools, whose bzip2 output lands under mirror/; the
 * digests are then taken from the content and the files written. The tree keeps no entries: the
 * caller takes one from publish, may extend it with addPatch, and puts it into the manifest it
 * hands to writeManifest.
 */
#include "integration/patcher/content_tree.h"

#include "integration/patcher/program_runner.h"
#include "patcher/sha1_digest.h"
#include "support/temp_dir.h"

namespace fzw::test {

namespace fs = std::filesystem;

ContentTree::ContentTree(fs::path root) : root_(std::move(root)) {
  fs::create_directories(root_ / "mirror" / "patches");
  fs::create_directories(root_ / ".scratch");
}

std::string ContentTree::sha1(const std::string& bytes) {
  return Sha1Digest::of(bytes.data(), bytes.size());
}

fs::path ContentTree::scratch(const std::string& what) {
  // The counter goes up before use, so two calls with "old" give names such as 1-old and 2-old,
  // and no earlier input is overwritten.
  return root_ / ".scratch" / (std::to_string(++scratchCount_) + "-" + what);
}

fs::path ContentTree::downloadPath(const std::string& name) const {
  return root_ / "mirror" / (name + ".bz2");
}

ContentTree::Json ContentTree::publish(const std::string& name, const std::string& content,
                                       const std::vector<std::string>& only) {
  const fs::path plain = scratch("plain");
  writeFile(plain, content);
  const fs::path target = downloadPath(name);
  // A name may hold folders, as data/sounds/bells.ogg does, and they must exist before the output
  // is written.
  fs::create_directories(target.parent_path());
  runProgram({"bzip2", "-9", "-c", plain.string()}, target);
  Json entry = Json::object();
  entry["only"] = only;
  entry["hash"] = sha1(content);
  entry["dl"] = name + ".bz2";
  entry["compHash"] = sha1(readFile(target));
  entry["patches"] = Json::object();
  return entry;
}

void ContentTree::addPatch(Json& entry, const std::string& name, const std::string& oldContent,
                           const std::string& newContent) {
  const fs::path oldFile = scratch("old");
  const fs::path newFile = scratch("new");
  const fs::path patch = scratch("patch");
  writeFile(oldFile, oldContent);
  writeFile(newFile, newContent);
  runProgram({"bsdiff", oldFile.string(), newFile.string(), patch.string()});
  const std::string patchName =
      "patches/" + name + "." + std::to_string(++patchCount_) + ".patch.bz2";
  const fs::path target = root_ / "mirror" / patchName;
  fs::create_directories(target.parent_path());
  runProgram({"bzip2", "-9", "-c", patch.string()}, target);
  // Keyed by the old content's digest, so a second patch from the same content replaces this
  // descriptor.
  entry["patches"][sha1(oldContent)] = {{"filename", patchName},
                                        {"patchHash", sha1(readFile(patch))},
                                        {"compPatchHash", sha1(readFile(target))}};
}

void ContentTree::overwriteDownload(const std::string& name, const std::string& bytes) {
  // Entries already returned keep the digests of the former bytes.
  writeFile(downloadPath(name), bytes);
}

void ContentTree::writeManifest(const Json& manifest) {
  fs::create_directories(root_ / "content");
  // ordered_json keeps insertion order, so files are listed as the caller added them.
  writeFile(root_ / "content" / "patchmanifest.txt", manifest.dump(2));
}

void ContentTree::writeMirrorList(const std::vector<std::string>& mirrors) {
  const std::string list = Json(mirrors).dump();
  fs::create_directories(root_ / "api");
  fs::create_directories(root_ / "patches");
  writeFile(root_ / "api" / "mirrors", list);
  writeFile(root_ / "mirrors.txt", list);
  writeFile(root_ / "patches" / "index.html", list);
}

}  // namespace fzw::test
