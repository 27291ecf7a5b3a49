/*
 * Fetches a URL with GET into memory, making one libcurl transfer per redirect hop on a single
 * handle. Each hop gets the time left until a common deadline, starts with an empty body and is
 * checked for overflow and transfer errors before its redirect target is considered. The loop ends
 * at the first reply without a target to follow, and the status, final address and content type
 * are then read from the handle.
 */
#include "net/url_fetch.h"

#include <algorithm>
#include <cctype>
#include <chrono>
#include <memory>

#include "net/curl_setup.h"
#include "net/transport_error.h"

namespace fzw {

namespace {

// Points at the result's body and carries the limit into the callback; the flag tells an oversized
// body from other write errors.
struct BodySink {
  std::string* body;
  std::size_t limit;
  bool overflowed = false;
};

size_t appendBody(char* data, size_t size, size_t count, void* user) {
  auto* sink = static_cast<BodySink*>(user);
  const size_t bytes = size * count;
  // The limit is tested before appending, and a body of exactly `limit` bytes passes.
  if (sink->body->size() + bytes > sink->limit) {
    sink->overflowed = true;
    return 0;  // aborts the transfer
  }
  sink->body->append(data, bytes);
  return bytes;
}

}  // namespace

namespace {

using Clock = std::chrono::steady_clock;

bool isHttps(const std::string& url) {
  return url.size() >= 8 &&
         std::equal(url.begin(), url.begin() + 8, "https://", [](char a, char b) {
           return std::tolower(static_cast<unsigned char>(a)) == b;
         });
}

// The target of a redirect reply, resolved against the address that gave it; empty when the
// reply is not a redirect.
std::string redirectTarget(CURL* handle) {
  char* target = nullptr;
  // libcurl fills this in because it was told not to follow redirects itself. The string belongs
  // to the handle, so it is copied on return.
  if (curl_easy_getinfo(handle, CURLINFO_REDIRECT_URL, &target) != CURLE_OK || !target) return {};
  return target;
}

}  // namespace

// Redirects are followed here, one hop at a time, rather than by libcurl: the whole chain is
// checked, so that once a hop was https no later hop goes out in plain http.
FetchResult fetchUrl(const std::string& url, const FetchOptions& options) {
  ensureCurlInitialised();
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  if (!handle) throw TransportError(url, "cannot create an HTTP handle");
  CURL* h = handle.get();
  FetchResult result;
  BodySink sink{&result.body, options.maxBodyBytes};
  char errorBuffer[CURL_ERROR_SIZE] = {0};
  applyCommonCurlOptions(h);
  curl_easy_setopt(h, CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(h, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(h, CURLOPT_CONNECTTIMEOUT_MS, static_cast<long>(options.timeout.count()));
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &sink);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, errorBuffer);
  if (!options.userAgent.empty()) curl_easy_setopt(h, CURLOPT_USERAGENT, options.userAgent.c_str());

  // One deadline covers the whole chain: with a 10 s timeout, a first hop that takes 4 s leaves
  // about 6 s for the rest.
  const auto deadline = Clock::now() + options.timeout;
  std::string address = url;
  bool wasHttps = false;
  for (long redirects = 0;; ++redirects) {
    // Stays true once any hop was https, so the check below does not depend on the latest address
    // alone.
    wasHttps = wasHttps || isHttps(address);
    const auto left =
        std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    // This must stop at zero as well, because libcurl reads a timeout of 0 as no limit.
    if (left.count() <= 0) throw TransportError(address, "time limit reached");
    curl_easy_setopt(h, CURLOPT_URL, address.c_str());
    applyProxyFor(h, address);
    curl_easy_setopt(h, CURLOPT_TIMEOUT_MS, static_cast<long>(left.count()));
    // Drops the body of the previous redirect reply, so the size limit applies to each hop
    // separately and only the last body is returned.
    result.body.clear();
    errorBuffer[0] = '\0';
    const CURLcode code = curl_easy_perform(h);
    // Tested before the result code, since the callback's abort would otherwise surface as a
    // general write error.
    if (sink.overflowed) throw TransportError(address, "reply body larger than allowed");
    if (code != CURLE_OK) throw TransportError(address, curlFailureText(code, errorBuffer));
    const std::string next = options.followRedirects ? redirectTarget(h) : std::string();
    if (next.empty()) break;
    // With maxRedirects at 10, up to eleven requests go out and the eleventh redirect fails; with
    // 0 the first one does.
    if (redirects >= options.maxRedirects) throw TransportError(address, "too many redirects");
    if (wasHttps && !isHttps(next)) {
      throw TransportError(address, "refused a redirect from https to " + next);
    }
    address = next;
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &result.status);
  // This string and the content type belong to the handle, so they are copied into the result
  // before the handle is cleaned up.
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
