#pragma once

#include <curl/curl.h>

#include <cstddef>
#include <optional>
#include <string>

#include "net/transfer_watch.h"

namespace fzw {

// One HEAD request of the size pass while it is in flight: where it goes, what its reply's head
// said so far, and its watch.
struct HeadRequest {
  std::size_t mirror = 0;
  std::size_t name = 0;
  std::string url;
  std::optional<std::string> contentLength;
  // Kept for a busy mirror's answer (429, 503).
  std::optional<std::string> retryAfter;
  TransferWatch watch;
  char errorBuffer[CURL_ERROR_SIZE] = {0};

  // libcurl's header callback (its user pointer is the request). Every header line of every
  // reply passes here: the line is looked at where libcurl holds it, and only the values kept
  // are copied.
  static size_t takeHeader(char* data, size_t size, size_t count, void* user);
  // libcurl's body callback: a HEAD reply has none, and anything sent is dropped.
  static size_t ignoreBody(char* data, size_t size, size_t count, void* user);
};

}  // namespace fzw
