#include "net/url_fetch.h"

#include <memory>

#include "net/curl_setup.h"
#include "net/transport_error.h"

namespace fzw {

namespace {

struct BodySink {
  std::string* body;
  std::size_t limit;
  bool overflowed = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t bytes = size * count;
  if (sink->body->size() + bytes > sink->limit) {
    sink->overflowed = true;
    return 0;  // aborts the transfer
  }
  sink->body->append(data, bytes);
  return bytes;
}

}  // namespace

FetchResult fetchUrl(const std::string& url, const FetchOptions& options) {
  ensureCurlInitialised();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) throw TransportError(url, "cannot create an HTTP handle");
  CURL* h = handle.get();
  FetchResult result;
  BodySink sink{&result.body, options.maxBodyBytes};
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  applyCommonCurlOptions(h);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, options.followRedirects ? 1L : 0L);
  curl_easy_setopt(h, CURLOPT_MAXREDIRS, options.maxRedirects);
  curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  if (!options.userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options.userAgent.c_str());

  CURLcode code = curl_easy_perform(h);
  if (sink.overflowed) throw TransportError(url, "reply body larger than allowed");
  if (code != CURLE_OK) throw TransportError(url, curlFailureText(code, errorBuffer));
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  char* effective = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_EFFECTIVE_URL, &effective) == CURLE_OK && effective) {
    result.effectiveUrl = effective;
  }
  char* type = nullptr;
  if (curl_easy_getinfo(h, CURLINFO_CONTENT_TYPE, &type) == CURLE_OK && type) {
    result.contentType = type;
  }
  return result;
}

}  // namespace fzw
