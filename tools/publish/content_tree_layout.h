#pragma once

#include <string>

// Where things lie in a content tree. The tree is laid out as it is served, so a web server can
// serve it as its document root:
//   mirrors.txt                              the mirror list (JSON array of base addresses)
//   content/patchmanifest.txt                the patch manifest
//   content/files/<sha1>.bz2                 one bzip2 stream per distinct newest content
//   content/patches/<from>-<to>.patch.bz2    bzip2-compressed bsdiff 4 patch between contents
// Download and patch names in the manifest are relative to a mirror, whose root is content/.
namespace fzw::publish::layout {

inline const char* const kMirrorList = "mirrors.txt";
inline const char* const kMirrorRoot = "content";
inline const char* const kManifest = "content/patchmanifest.txt";
inline const char* const kFilesFolder = "files";
inline const char* const kPatchesFolder = "patches";

inline std::string downloadName(const std::string& digest) {
  return std::string(kFilesFolder) + "/" + digest + ".bz2";
}

inline std::string patchName(const std::string& fromDigest, const std::string& toDigest) {
  return std::string(kPatchesFolder) + "/" + fromDigest + "-" + toDigest + ".patch.bz2";
}

}  // namespace fzw::publish::layout
