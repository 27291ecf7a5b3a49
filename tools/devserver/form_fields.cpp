/*
 * Splits a form body into decoded names and values, which are then looked up by name.
 */
#include "form_fields.h"

#include <stdexcept>

namespace fzw::devserver {

namespace {

int hexValue(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Turns "a%2Bb+c" into "a+b c": %2B is 2 * 16 + 11 = 43, the code of a plus sign.
std::string decode(const std::string& text) {
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '+') {
      out += ' ';
    } else if (text[i] == '%') {
      // Both digits must lie inside the text, so a body ending in "%4" is refused rather than read
      // past its end.
      int high = i + 2 < text.size() ? hexValue(text[i + 1]) : -1;
      int low = i + 2 < text.size() ? hexValue(text[i + 2]) : -1;
      if (high < 0 || low < 0) throw std::invalid_argument("malformed percent escape in form");
      out += static_cast<char>(high * 16 + low);
      i += 2;
    } else {
      out += text[i];
    }
  }
  return out;
}

}  // namespace

FormFields FormFields::parse(const std::string& body) {
  FormFields form;
  std::size_t start = 0;
  while (start < body.size()) {
    std::size_t end = body.find('&', start);
    if (end == std::string::npos) end = body.size();
    const std::string pair = body.substr(start, end - start);
    // Skips the empty piece in "a=1&&b=2".
    if (!pair.empty()) {
      std::size_t equals = pair.find('=');
      // Decoding comes after splitting, so an escaped & or = stays part of its name or value.
      std::string name = decode(pair.substr(0, equals));
      std::string value = equals == std::string::npos ? "" : decode(pair.substr(equals + 1));
      form.fields_.emplace(std::move(name), std::move(value));
    }
    start = end + 1;
  }
  return form;
}

std::optional<std::string> FormFields::get(const std::string& name) const {
  auto it = fields_.find(name);
  if (it == fields_.end()) return std::nullopt;
  return it->second;
}

// The fallback is for an absent field only; one sent empty returns an empty string.
std::string FormFields::getOr(const std::string& name, const std::string& fallback) const {
  return get(name).value_or(fallback);
}

}  // namespace fzw::devserver
