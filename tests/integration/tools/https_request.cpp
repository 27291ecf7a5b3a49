/*
 * Performs one HTTPS request with libcurl and returns its status, headers and body. Two callbacks
 * fill the reply while the transfer runs, and the status is added once it is complete. A transfer
 * that fails, for example on an untrusted certificate, throws, while an HTTP status such as 404 is
 * an ordinary reply.
 */
#include "https_request.h"

#include <curl/curl.h>

#include <algorithm>
#include <memory>
#include <stdexcept>

namespace fzw::test {

namespace {

// May be called several times for one body, hence the append. Returning any other number than the
// bytes offered would make curl abort the transfer.
size_t appendBody(char* data, size_t size, size_t count, void* user) {
  static_cast<std::string*>(user)->append(data, size * count);
  return size * count;
}

// Lines without a colon, such as the status line, are skipped, and a repeated header keeps its
// last value. " text/html\r\n" is stored as "text/html".
size_t recordHeader(char* data, size_t size, size_t count, void* user) {
  std::string line(data, size * count);
  auto colon = line.find(':');
  if (colon != std::string::npos) {
    std::string name = line.substr(0, colon);
    std::transform(name.begin(), name.end(), name.begin(), ::tolower);
    std::string value = line.substr(colon + 1);
    value.erase(0, value.find_first_not_of(' '));
    value.erase(value.find_last_not_of("\r\n ") + 1);
    (*static_cast<std::map<std::string, std::string>*>(user))[name] = value;
  }
  return size * count;
}

}  // namespace

HttpsReply HttpsRequest::perform() const {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> handle(curl_easy_init(), curl_easy_cleanup);
  CURL* h = handle.get();
  HttpsReply reply;
  char error[CURL_ERROR_SIZE] = {0};
  curl_slist* resolveList = nullptr;
  for (const auto& entry : resolve) resolveList = curl_slist_append(resolveList, entry.c_str());
  // Curl does not copy this list, so it must live until the transfer is over; the guard also frees
  // it when the function throws.
  std::unique_ptr<curl_slist, decltype(&curl_slist_free_all)> resolveGuard(resolveList,
                                                                           curl_slist_free_all);
  curl_easy_setopt(h, CURLOPT_URL, url.c_str());
  curl_easy_setopt(h, CURLOPT_CAINFO, caFile.c_str());
  // Turns off the default CA directory, which leaves caFile as the only source of trust.
  curl_easy_setopt(h, CURLOPT_CAPATH, nullptr);
  // Without this, curl would resolve "/../" itself and the server would never see such a path.
  curl_easy_setopt(h, CURLOPT_PATH_AS_IS, 1L);
  curl_easy_setopt(h, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(h, CURLOPT_TIMEOUT, 30L);
  curl_easy_setopt(h, CURLOPT_ERRORBUFFER, error);
  curl_easy_setopt(h, CURLOPT_WRITEFUNCTION, appendBody);
  curl_easy_setopt(h, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(h, CURLOPT_HEADERFUNCTION, recordHeader);
  curl_easy_setopt(h, CURLOPT_HEADERDATA, &reply.headers);
  if (resolveList) curl_easy_setopt(h, CURLOPT_RESOLVE, resolveList);
  if (method == "HEAD") {
    curl_easy_setopt(h, CURLOPT_NOBODY, 1L);
  } else if (method == "POST") {
    // Curl keeps only the pointer, which is valid because the body outlives the call.
    curl_easy_setopt(h, CURLOPT_POSTFIELDS, body.c_str());
    curl_easy_setopt(h, CURLOPT_POSTFIELDSIZE, static_cast<long>(body.size()));
  }
  CURLcode code = curl_easy_perform(h);
  if (code != CURLE_OK) {
    throw std::runtime_error(std::string(curl_easy_strerror(code)) + ": " + error);
  }
  curl_easy_getinfo(h, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

}  // namespace fzw::test
