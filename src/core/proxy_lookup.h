#pragma once

#include <functional>
#include <optional>
#include <string>

namespace fzw {

// Which proxy a request to `url` goes through, as libcurl names one ("http://host:port",
// "socks5h://host:port"), or "" for a direct connection. The side of the launcher that has the
// toolkit installs one at start, since the toolkit reads the system's settings (the Windows
// settings with PAC and WPAD; the desktop's on Linux); the network layer asks it for each host.
using ProxyLookup = std::function<std::string(const std::string& url)>;

// Installs `lookup` for the whole process (an empty one removes it); returns the one before.
ProxyLookup setProxyLookup(ProxyLookup lookup);

// The installed lookup's answer for `url`, or nothing when none is installed.
std::optional<std::string> lookUpProxy(const std::string& url);

}  // namespace fzw
