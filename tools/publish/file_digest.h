#pragma once

#include <filesystem>
#include <string>

namespace fzw::publish {

// The SHA-1 digest of a whole file, as 40 lower-case hexadecimal characters; throws
// PublishError when the file cannot be read.
std::string sha1OfFile(const std::filesystem::path& path);

}  // namespace fzw::publish
