#pragma once

#include <curl/curl.h>

#include <string>
#include <string_view>

#include "net/transfer_watch.h"
#include "net/transport_error.h"

namespace fzw {

// Initialises libcurl once per process (thread-safe; call before any easy handle is made).
void ensureCurlInitialised();

// Options every handle of the launcher shares: https and http only, certificate and host-name
// verification on, the CA bundle named by SSL_CERT_FILE when it is set, no signals, redirects
// left to the caller.
void applyCommonCurlOptions(CURL* handle);

// The TLS options of a handle on Windows, for libcurl's TLS backend (its version text, as
// "Schannel" or "OpenSSL/3.0.20") and whether a CA bundle is named: Windows' own TLS checks
// revocation where it can, libcurl with OpenSSL takes the system's certificates.
long windowsTlsOptions(std::string_view tlsBackend, bool bundleNamed);

// Sets the proxy for a request to `url`: a proxy the environment names for its scheme
// (https_proxy, all_proxy; http_proxy for plain http), with no_proxy, is libcurl's own choice
// and wins; else the installed proxy lookup's answer (the system's settings), where "" is a
// direct connection; with no lookup installed, a direct connection unless the environment
// names a proxy, as libcurl does by itself. Call it for every address a handle is pointed at.
void applyProxyFor(CURL* handle, const std::string& url);

// How the patch run speaks to its mirrors.
struct MirrorHandleSettings {
  std::string userAgent;
  // Offer HTTP/2 (ALPN) on https; otherwise HTTP/1.1 only.
  bool offerHttp2 = false;
  TransferLimits limits;
};

// Prepares a handle for requests to the mirrors, for the HEAD pass and the transfers alike, so
// that both keep one set of rules: the common options, the protocol version, the user agent on
// every request, the connect limit, and the stall check of a TransferWatch. Before each request,
// point the handle at that request's watch with watchTransfer.
void prepareMirrorHandle(CURL* handle, const MirrorHandleSettings& settings);
void watchTransfer(CURL* handle, TransferWatch* watch);
// What a failed request says of its server: a request that never had a connection (no such
// name, refused, no TLS agreement, a connect time-out) says it cannot be reached.
TransportError::Reach failureReach(const TransferWatch& watch);

// libcurl's text for a failed transfer, with the handle's error buffer when it has one.
std::string curlFailureText(CURLcode code, const char* errorBuffer);

}  // namespace fzw
