/*
 * Turns a request path into a file below a root folder and streams it as an HTTP reply. `find`
 * checks the path text component by component, then compares the resolved path with the resolved
 * root. `serve` hands the HTTP library a callback that reads through a PacedReader, which lives as
 * long as the callback and keeps the pacing state of that one reply.
 */
#include "served_file.h"

#include <httplib.h>

#include <chrono>
#include <fstream>
#include <map>
#include <memory>
#include <thread>
#include <vector>

namespace fzw::devserver {

namespace fs = std::filesystem;

namespace {

constexpr std::size_t kChunkSize = 64 * 1024;

bool isSafeComponent(const std::string& component) {
  return !component.empty() && component != "." && component != ".." &&
         component.find('\\') == std::string::npos && component.find('\0') == std::string::npos;
}

// Sends one chunk of a file, pacing the transfer to the rate.
class PacedReader {
 public:
  PacedReader(const fs::path& path, std::uint64_t bytesPerSecond)
      : in_(path, std::ios::binary),
        bytesPerSecond_(bytesPerSecond),
        start_(std::chrono::steady_clock::now()),
        buffer_(kChunkSize) {}

  bool send(std::size_t offset, std::size_t length, httplib::DataSink& sink) {
    // Each call seeks because the library names the offset it wants; a range need not start at 0.
    in_.seekg(static_cast<std::streamoff>(offset));
    in_.read(buffer_.data(), static_cast<std::streamsize>(std::min(length, buffer_.size())));
    const std::size_t got = static_cast<std::size_t>(in_.gcount());
    if (got == 0) return false;
    pace(got);
    return sink.write(buffer_.data(), got);
  }

 private:
  void pace(std::size_t bytes) {
    if (bytesPerSecond_ == 0) return;
    sent_ += bytes;
    // Counted from the start, not from the last chunk, so delays do not add up. At 32768 bytes a
    // second, a first chunk of 65536 bytes is due after 2 s and a second after 4 s.
    const auto due = start_ + std::chrono::microseconds(sent_ * 1000000 / bytesPerSecond_);
    std::this_thread::sleep_until(due);
  }

  std::ifstream in_;
  std::uint64_t bytesPerSecond_;
  std::chrono::steady_clock::time_point start_;
  std::uint64_t sent_ = 0;
  std::vector<char> buffer_;
};

}  // namespace

std::optional<ServedFile> ServedFile::find(const fs::path& root, const std::string& urlPath) {
  fs::path path = root;
  std::size_t start = 0;
  // `<=` gives one more round after a trailing slash: "a/" splits into "a" and "", and the empty
  // component is refused. An empty path is refused the same way.
  while (start <= urlPath.size()) {
    std::size_t end = std::min(urlPath.find('/', start), urlPath.size());
    const std::string component = urlPath.substr(start, end - start);
    if (!isSafeComponent(component)) return std::nullopt;
    path /= component;
    start = end + 1;
  }
  std::error_code ec;
  if (!fs::is_regular_file(path, ec)) return std::nullopt;
  const fs::path real = fs::canonical(path, ec);
  const fs::path realRoot = fs::canonical(root, ec);
  if (ec) return std::nullopt;
  const fs::path inside = real.lexically_relative(realRoot);
  // Compared by component: for root /srv, /srv/a gives "a" and is kept, while /srv2/a gives
  // "../srv2/a" and is refused.
  if (inside.empty() || *inside.begin() == "..") return std::nullopt;
  return ServedFile(real);
}

void ServedFile::serve(httplib::Response& response, std::uint64_t bytesPerSecond) const {
  std::error_code ec;
  const std::uintmax_t size = fs::file_size(path_, ec);
  if (ec) {
    response.status = 404;
    return;
  }
  if (size == 0) {
    response.set_content("", contentType());
    return;
  }
  // Shared because the callback must be copyable, which an ifstream is not, and is used after this
  // call returns.
  auto reader = std::make_shared<PacedReader>(path_, bytesPerSecond);
  response.set_content_provider(
      static_cast<std::size_t>(size), contentType(),
      [reader](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
        return reader->send(offset, length, sink);
      });
}

std::string ServedFile::contentType() const {
  static const std::map<std::string, std::string> byExtension = {
      {".html", "text/html; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
      {".json", "application/json"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
  };
  // Case matters: ".HTML" is not in the map and gets the fallback type.
  auto it = byExtension.find(path_.extension().string());
  return it == byExtension.end() ? "application/octet-stream" : it->second;
}

}  // namespace fzw::devserver
