#include "platform/process.h"

namespace fzw::platform {

const std::filesystem::path& initialWorkingDirectory() {
  static const std::filesystem::path directory = [] {
    std::error_code ec;
    auto current = std::filesystem::current_path(ec);
    return ec ? std::filesystem::path() : current;
  }();
  return directory;
}

namespace {
// Taken while the process starts, before any thread could change the working directory.
[[maybe_unused]] const std::filesystem::path& capturedAtStart = initialWorkingDirectory();
}  // namespace

}  // namespace fzw::platform
