/*
 * Holds one process-wide lookup function behind a mutex; installing swaps it, and asking calls a
 * copy of it.
 */
#include "core/proxy_lookup.h"

#include <mutex>
#include <utility>

namespace fzw {

namespace {

std::mutex& lookupMutex() {
  static std::mutex mutex;
  return mutex;
}

ProxyLookup& installedLookup() {
  static ProxyLookup lookup;
  return lookup;
}

}  // namespace

ProxyLookup setProxyLookup(ProxyLookup lookup) {
  std::lock_guard<std::mutex> lock(lookupMutex());
  return std::exchange(installedLookup(), std::move(lookup));
}

std::optional<std::string> lookUpProxy(const std::string& url) {
  ProxyLookup lookup;
  {
    // Only the copy is made under the lock, so a slow lookup does not hold up other threads.
    std::lock_guard<std::mutex> lock(lookupMutex());
    lookup = installedLookup();
  }
  if (!lookup) return std::nullopt;
  return lookup(url);
}

}  // namespace fzw
