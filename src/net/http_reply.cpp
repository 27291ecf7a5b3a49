/*
 * Finds a header by lower-casing the wanted name once and comparing it exactly with each stored
 * name, so the stored names must already be lower case.
 */
#include "net/http_reply.h"

#include <algorithm>
#include <cctype>

namespace fzw {

namespace {

std::string lowerCase(std::string text) {
  std::transform(text.begin(), text.end(), text.begin(),
                 [](unsigned char c) { return static_cast<char>(std::tolower(c)); });
  return text;
}

}  // namespace

std::optional<std::string> HttpReply::header(const std::string& name) const {
  const std::string wanted = lowerCase(name);
  for (const auto& [key, value] : headers) {
    if (key == wanted) return value;
  }
  return std::nullopt;
}

}  // namespace fzw
