#pragma once

#include <map>
#include <string>
#include <vector>

namespace fzw::test {

struct HttpsReply {
  long status = 0;
  std::string body;
  std::map<std::string, std::string> headers;  // names in lower case
};

// One HTTPS request with libcurl that trusts only `caFile`. `resolve` entries
// ("name:port:address") make curl reach a name at an address; the path is sent as given.
// Throws std::runtime_error on a transfer failure, with curl's text.
struct HttpsRequest {
  std::string method = "GET";
  std::string url;
  std::string body;  // sent as a form when method is POST
  std::string caFile;
  std::vector<std::string> resolve;

  HttpsReply perform() const;
};

}  // namespace fzw::test
