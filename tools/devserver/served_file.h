#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace httplib {
struct Response;
}

namespace fzw::devserver {

// A file of a served folder, found from a request path.
class ServedFile {
 public:
  // The regular file that `urlPath` (already percent-decoded, "/" separated, relative) names
  // below `root`, or nothing. Refuses ".." and "." components, empty components, backslashes and
  // anything that leads out of `root` through a symbolic link.
  static std::optional<ServedFile> find(const std::filesystem::path& root,
                                        const std::string& urlPath);

  // Streams the file as the reply body, with its length announced (so HEAD shows it), ranges
  // honoured, and at most `bytesPerSecond` bytes a second unless that is 0.
  void serve(httplib::Response& response, std::uint64_t bytesPerSecond) const;

  const std::filesystem::path& path() const { return path_; }
  std::string contentType() const;

 private:
  explicit ServedFile(std::filesystem::path path) : path_(std::move(path)) {}

  std::filesystem::path path_;
};

}  // namespace fzw::devserver
