#pragma once

#include <cstddef>
#include <string>

namespace fzw::devserver {

// A fresh random token from the system's secure generator, as lower-case hexadecimal.
std::string randomToken(std::size_t bytes = 32);

// SHA-256 of `text` as lower-case hexadecimal; what is kept of a secret instead of the secret.
std::string sha256Hex(const std::string& text);

}  // namespace fzw::devserver
