#pragma once

#include <chrono>
#include <cstddef>
#include <string>

namespace fzw {

struct FetchOptions {
  // Limit for the whole fetch, redirects included.
  std::chrono::milliseconds timeout{std::chrono::seconds(10)};
  bool followRedirects = true;
  long maxRedirects = 10;
  // Bodies longer than this are a failure, so a hostile server cannot fill the memory.
  std::size_t maxBodyBytes = 16 * 1024 * 1024;
  std::string userAgent;  // no User-Agent header when empty
};

struct FetchResult {
  long status = 0;
  std::string body;
  std::string effectiveUrl;
  std::string contentType;
};

// A plain GET that follows redirects (http and https only), never from https down to http:
// once a hop was https, a redirect to http fails the fetch before anything is sent there. Any
// status is a result; a failure to connect, a time-out or a broken transfer throws TransportError.
FetchResult fetchUrl(const std::string& url, const FetchOptions& options = {});

}  // namespace fzw
