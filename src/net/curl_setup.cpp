#include "net/curl_setup.h"

#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "core/proxy_lookup.h"
#include "platform/platform.h"

namespace fzw {

namespace {

// libcurl calls this about once a second, also while nothing arrives, and before every read.
int checkWatch(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* watch = static_cast<TransferWatch*>(user);
  return watch && watch->check() != TransferWatch::Verdict::Going ? 1 : 0;
}

// libcurl calls this once a connection is up (TLS agreed) or taken from the cache, just before
// the request goes out on it.
int noteConnection(void* user, char*, char*, int, int) {
  if (auto* watch = static_cast<TransferWatch*>(user)) watch->noteConnected();
  return CURL_PREREQFUNC_OK;
}

bool isSet(const char* name) {
  const std::optional<std::string> value = platform::environmentVariable(name);
  return value && !value->empty();
}

// The variables libcurl itself reads for a scheme (it takes http_proxy in lower case only).
bool environmentNamesProxyFor(const std::string& url) {
  if (url.rfind("https:", 0) == 0) {
    return isSet("https_proxy") || isSet("HTTPS_PROXY") || isSet("all_proxy") || isSet("ALL_PROXY");
  }
  return isSet("http_proxy") || isSet("all_proxy") || isSet("ALL_PROXY");
}

}  // namespace

void applyProxyFor(CURL* handle, const std::string& url) {
  // A handle is reused for other addresses: what an earlier one set is undone first.
  curl_easy_setopt(handle, CURLOPT_PROXY, nullptr);
  if (environmentNamesProxyFor(url)) return;
  if (const std::optional<std::string> proxy = lookUpProxy(url)) {
    curl_easy_setopt(handle, CURLOPT_PROXY, proxy->c_str());
  }
}

void ensureCurlInitialised() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

void applyCommonCurlOptions(CURL* handle) {
  curl_easy_setopt(handle, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(handle, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 0L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(handle, CURLOPT_SSL_VERIFYHOST, 2L);
  // Read in UTF-16 on Windows (the ANSI code page would lose letters outside it) and handed to
  // libcurl as UTF-8, which its Windows build takes file names in.
  const std::optional<std::string> bundle = platform::environmentVariable("SSL_CERT_FILE");
  const bool bundleNamed = bundle && !bundle->empty();
  if (bundleNamed) curl_easy_setopt(handle, CURLOPT_CAINFO, bundle->c_str());
#ifdef _WIN32
  curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS,
                   windowsTlsOptions(curl_version_info(CURLVERSION_NOW)->ssl_version, bundleNamed));
#endif
}

long windowsTlsOptions(std::string_view tlsBackend, bool bundleNamed) {
  // Windows' own TLS verifies with the system's store as Windows does (roots fetched on demand,
  // the Disallowed store) and checks revocation; a revocation server that cannot be reached,
  // or a certificate without one, does not fail the connection.
  if (tlsBackend.rfind("Schannel", 0) == 0) return CURLSSLOPT_REVOKE_BEST_EFFORT;
  // libcurl with OpenSSL has no certificate file on Windows: it takes the certificates that
  // Windows trusts from the system's store.
  return bundleNamed ? 0L : static_cast<long>(CURLSSLOPT_NATIVE_CA);
}

void prepareMirrorHandle(CURL* handle, const MirrorHandleSettings& settings) {
  applyCommonCurlOptions(handle);
  curl_easy_setopt(handle, CURLOPT_HTTP_VERSION,
                   settings.offerHttp2 ? CURL_HTTP_VERSION_2TLS : CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(handle, CURLOPT_USERAGENT, settings.userAgent.c_str());
  curl_easy_setopt(handle, CURLOPT_CONNECTTIMEOUT_MS,
                   static_cast<long>(settings.limits.waitLimit.count()));
  curl_easy_setopt(handle, CURLOPT_NOPROGRESS, 0L);
  curl_easy_setopt(handle, CURLOPT_XFERINFOFUNCTION, checkWatch);
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, nullptr);
  curl_easy_setopt(handle, CURLOPT_PREREQFUNCTION, noteConnection);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, nullptr);
}

void watchTransfer(CURL* handle, TransferWatch* watch) {
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, watch);
  curl_easy_setopt(handle, CURLOPT_PREREQDATA, watch);
}

TransportError::Reach failureReach(const TransferWatch& watch) {
  return watch.connected() ? TransportError::Reach::Reached : TransportError::Reach::Unreachable;
}

std::string curlFailureText(CURLcode code, const char* errorBuffer) {
  std::string text = curl_easy_strerror(code);
  if (errorBuffer && *errorBuffer) text += ": " + std::string(errorBuffer);
  return text;
}

}  // namespace fzw
