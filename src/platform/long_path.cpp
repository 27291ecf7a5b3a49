/*
 * Rewrites over-long full Windows paths, as text, into the long form. The system takes that form
 * literally, so whatever it would normally tidy has to be tidied here first. longFormPath
 * recognises a drive or network root, normalParts reduces the rest to plain names, and joined puts
 * the two back together. Only fileCallPath asks the system anything, to make a relative path full.
 */
#include "platform/long_path.h"

#include <vector>

namespace fzw::platform {

namespace {

bool isSeparator(wchar_t c) {
  return c == L'\\' || c == L'/';
}

bool isAsciiLetter(wchar_t c) {
  return (c >= L'a' && c <= L'z') || (c >= L'A' && c <= L'Z');
}

// The parts of `path` after `rootLength` characters, with "." dropped and ".." taking the part
// before it away (never the root: "C:\..\x" is "C:\x", as Windows reads it).
std::vector<std::wstring> normalParts(const std::wstring& path, std::size_t rootLength) {
  std::vector<std::wstring> parts;
  std::wstring part;
  // Runs at each separator and once after the loop. An empty part comes from a repeated or
  // trailing separator and is dropped: "a\\.\b\..\c" leaves "a" and "c".
  const auto finish = [&] {
    if (part == L"..") {
      if (!parts.empty()) parts.pop_back();
    } else if (!part.empty() && part != L".") {
      parts.push_back(part);
    }
    part.clear();
  };
  for (std::size_t index = rootLength; index < path.size(); ++index) {
    if (isSeparator(path[index])) {
      finish();
    } else {
      part += path[index];
    }
  }
  finish();
  return parts;
}

std::wstring joined(std::wstring root, const std::vector<std::wstring>& parts) {
  for (std::size_t index = 0; index < parts.size(); ++index) {
    if (index > 0) root += L'\\';
    root += parts[index];
  }
  return root;
}

// "\\server\share" with either separator: the length of that root, or 0 for another path.
std::size_t networkRootLength(const std::wstring& path) {
  // Five characters are the shortest possible root, "\\a\b". A "?" or "." in third place marks a
  // long or device path, which must stay untouched.
  if (path.size() < 5 || !isSeparator(path[0]) || !isSeparator(path[1]) || isSeparator(path[2]) ||
      path[2] == L'?' || path[2] == L'.') {
    return 0;
  }
  std::size_t serverEnd = 2;
  while (serverEnd < path.size() && !isSeparator(path[serverEnd])) ++serverEnd;
  if (serverEnd + 1 >= path.size() || isSeparator(path[serverEnd + 1])) return 0;
  std::size_t shareEnd = serverEnd + 1;
  while (shareEnd < path.size() && !isSeparator(path[shareEnd])) ++shareEnd;
  // For "\\srv\share\x" serverEnd is 5 and the result is 11, the index of the separator after the
  // share.
  return shareEnd;
}

}  // namespace

std::wstring longFormPath(const std::wstring& fullPath) {
  if (fullPath.size() <= kClassicPathLimit) return fullPath;
  if (fullPath.size() >= 3 && isAsciiLetter(fullPath[0]) && fullPath[1] == L':' &&
      isSeparator(fullPath[2])) {
    return joined(std::wstring(L"\\\\?\\") + fullPath.substr(0, 2) + L'\\',
                  normalParts(fullPath, 3));
  }
  if (const std::size_t rootLength = networkRootLength(fullPath); rootLength != 0) {
    std::wstring root = L"\\\\?\\UNC\\" + fullPath.substr(2, rootLength - 2);
    for (wchar_t& c : root) {
      if (c == L'/') c = L'\\';
    }
    const std::vector<std::wstring> parts = normalParts(fullPath, rootLength);
    // joined puts no separator between root and first part, so it is added here; a bare share gets
    // none.
    return parts.empty() ? root : joined(root + L'\\', parts);
  }
  return fullPath;
}

std::wstring fileCallPath(const std::filesystem::path& path) {
#if defined(_WIN32)
  std::error_code error;
  const std::filesystem::path full =
      path.is_absolute() ? path : std::filesystem::absolute(path, error);
  // If the path cannot be made full, it goes on as given, and longFormPath returns a relative path
  // unchanged.
  return longFormPath(error ? path.wstring() : full.wstring());
#else
  return path.wstring();
#endif
}

}  // namespace fzw::platform
