/*
 * Escapes each name and value byte by byte before joining them, so a "&" or "=" inside a value
 * cannot pass for a separator.
 */
#include "net/form_encoding.h"

namespace fzw {

bool isUnreservedCharacter(unsigned char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '_' ||
         c == '.' || c == '-' || c == '~';
}

std::string formEncodeComponent(const std::string& text) {
  static const char kHexDigits[] = "0123456789ABCDEF";
  std::string encoded;
  encoded.reserve(text.size() * 3);
  for (char byte : text) {
    // Where char is signed, bytes from 0x80 up would index kHexDigits below zero; as unsigned,
    // 0xE9 gives "%E9".
    const auto c = static_cast<unsigned char>(byte);
    if (isUnreservedCharacter(c)) {
      encoded += static_cast<char>(c);
    } else if (c == ' ') {
      encoded += '+';
    } else {
      encoded += '%';
      encoded += kHexDigits[c >> 4];
      encoded += kHexDigits[c & 0x0F];
    }
  }
  return encoded;
}

std::string formEncode(const FormFields& fields) {
  std::string body;
  for (const auto& [name, value] : fields) {
    // Even an empty pair leaves "=", so the body is empty only before the first pair.
    if (!body.empty()) body += '&';
    body += formEncodeComponent(name);
    body += '=';
    body += formEncodeComponent(value);
  }
  return body;
}

}  // namespace fzw
