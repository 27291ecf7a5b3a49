#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

namespace fzw {

// One HTTP reply of any status: the status code, the headers of the final response in the
// order received (names in lower case), and the body unless it was streamed.
struct HttpReply {
  long status = 0;
  std::vector<std::pair<std::string, std::string>> headers;
  std::string body;

  // The value of the first header called `name` (any case), without surrounding blanks.
  std::optional<std::string> header(const std::string& name) const;
};

}  // namespace fzw
