#pragma once

#include <curl/curl.h>

#include <string>

namespace fzw {

// Initialises libcurl once per process (thread-safe; call before any easy handle is made).
void ensureCurlInitialised();

// Options every handle of the launcher shares: https and http only, certificate and host-name
// verification on, the CA bundle named by SSL_CERT_FILE when it is set, no signals.
void applyCommonCurlOptions(CURL* handle);

// libcurl's text for a failed transfer, with the handle's error buffer when it has one.
std::string curlFailureText(CURLcode code, const char* errorBuffer);

}  // namespace fzw
