#pragma once

#include <string>

namespace fzw::test {

// Checks made without the code under test: OpenSSL digests and libbz2's own decoder.
std::string sha1Hex(const std::string& bytes);
std::string sha256Hex(const std::string& bytes);
// Decodes one whole bzip2 stream; throws std::runtime_error when it is not one.
std::string bunzip2(const std::string& compressed);

}  // namespace fzw::test
