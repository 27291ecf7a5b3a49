#include "net/curl_setup.h"

#include <cstdlib>
#include <mutex>

namespace fzw {

namespace {

// libcurl calls this about once a second, also while nothing arrives, and before every read.
int checkWatch(void* user, curl_off_t, curl_off_t, curl_off_t, curl_off_t) {
  auto* watch = static_cast<TransferWatch*>(user);
  return watch && watch->check() != TransferWatch::Verdict::Going ? 1 : 0;
}

}  // namespace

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
  if (const char* bundle = std::getenv("SSL_CERT_FILE"); bundle && *bundle) {
    curl_easy_setopt(handle, CURLOPT_CAINFO, bundle);
  }
#ifdef _WIN32
  else {
    // libcurl with OpenSSL has no certificate file on Windows: it takes the certificates that
    // Windows trusts from the system's store.
    curl_easy_setopt(handle, CURLOPT_SSL_OPTIONS, static_cast<long>(CURLSSLOPT_NATIVE_CA));
  }
#endif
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
}

void watchTransfer(CURL* handle, TransferWatch* watch) {
  curl_easy_setopt(handle, CURLOPT_XFERINFODATA, watch);
}

std::string curlFailureText(CURLcode code, const char* errorBuffer) {
  std::string text = curl_easy_strerror(code);
  if (errorBuffer && *errorBuffer) text += ": " + std::string(errorBuffer);
  return text;
}

}  // namespace fzw
