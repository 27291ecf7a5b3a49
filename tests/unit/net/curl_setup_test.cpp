#include "net/curl_setup.h"

#include <gtest/gtest.h>

namespace fzw {
namespace {

// On Windows the TLS options depend on libcurl's TLS backend: Windows' own TLS checks revocation
// on a best-effort basis and needs nothing to find the system's certificates; libcurl with
// OpenSSL must be told to take them from the system's store, unless a CA bundle is named.
TEST(WindowsTlsOptions, FollowTheBackendAndTheBundle) {
  struct Case {
    const char* backend;
    bool bundleNamed;
    long expected;
  };
  const Case cases[] = {
      {"Schannel", false, CURLSSLOPT_REVOKE_BEST_EFFORT},
      {"Schannel", true, CURLSSLOPT_REVOKE_BEST_EFFORT},
      {"OpenSSL/3.0.20", false, CURLSSLOPT_NATIVE_CA},
      {"OpenSSL/3.0.20", true, 0L},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(windowsTlsOptions(c.backend, c.bundleNamed), c.expected)
        << c.backend << (c.bundleNamed ? " with" : " without") << " a bundle";
  }
}

}  // namespace
}  // namespace fzw
