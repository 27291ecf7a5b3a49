#include "platform/working_directory.h"

#include <system_error>

namespace fzw::platform {

std::optional<std::string> enterWorkingDirectory(const std::filesystem::path& folder) {
  std::error_code error;
  std::filesystem::current_path(folder, error);
  if (!error) return std::nullopt;
  return "cannot enter " + folder.u8string() + ": " + error.message();
}

}  // namespace fzw::platform
