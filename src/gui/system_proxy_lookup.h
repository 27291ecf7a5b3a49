#pragma once

#include <string>

namespace fzw {

// The system's proxy settings as the toolkit reads them (on Windows the Internet settings with
// PAC scripts and WPAD; on Linux the proxy variables of the desktop's environment), answered for
// each scheme, host and port and kept for a few minutes, since a PAC script may be slow.
class SystemProxyLookup {
 public:
  // Installs the lookup for the network layer (core/proxy_lookup.h).
  static void install();

  // The toolkit's answer for `url` in libcurl's form: "" for a direct connection.
  static std::string proxyFor(const std::string& url);
};

}  // namespace fzw
