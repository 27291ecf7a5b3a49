/*
 * Answers proxy questions from the system settings, through a cache keyed by origin. The installed
 * function looks in the cache first, and on a miss or an outdated entry asks the toolkit and
 * stores the reply. Direct connections are stored too, as empty strings.
 */
#include "gui/system_proxy_lookup.h"

#include <QNetworkProxy>
#include <QNetworkProxyFactory>
#include <QNetworkProxyQuery>
#include <QUrl>
#include <chrono>
#include <map>
#include <memory>
#include <mutex>

#include "core/proxy_lookup.h"

namespace fzw {

namespace {

using Clock = std::chrono::steady_clock;
constexpr std::chrono::minutes kAnswerKept{5};

struct KeptAnswer {
  std::string proxy;
  Clock::time_point asked;
};

std::string inCurlForm(const QNetworkProxy& proxy) {
  QUrl address;
  switch (proxy.type()) {
    case QNetworkProxy::HttpProxy:
    case QNetworkProxy::HttpCachingProxy:
      address.setScheme(QStringLiteral("http"));
      break;
    case QNetworkProxy::Socks5Proxy:
      // The proxy resolves the host name, as it would for a browser.
      address.setScheme(QStringLiteral("socks5h"));
      break;
    // An empty result tells `proxyFor` to try the next proxy in the list.
    default:
      return {};
  }
  address.setHost(proxy.hostName());
  address.setPort(proxy.port());
  address.setUserName(proxy.user());
  address.setPassword(proxy.password());
  return address.toString(QUrl::FullyEncoded).toStdString();
}

// The part of an address a proxy choice depends on: scheme, host and port.
std::string originOf(const QUrl& url) {
  return url.scheme().toStdString() + "://" + url.host().toStdString() + ":" +
         std::to_string(url.port(-1));
}

}  // namespace

void SystemProxyLookup::install() {
  // Shared pointers let every copy of the lambda use the same mutex and map, which outlive this
  // call.
  auto mutex = std::make_shared<std::mutex>();
  auto kept = std::make_shared<std::map<std::string, KeptAnswer>>();
  setProxyLookup([mutex, kept](const std::string& url) {
    const std::string origin = originOf(QUrl(QString::fromStdString(url)));
    {
      std::lock_guard<std::mutex> lock(*mutex);
      const auto found = kept->find(origin);
      if (found != kept->end() && Clock::now() - found->second.asked < kAnswerKept) {
        return found->second.proxy;
      }
    }
    // Asked without the lock, so a slow answer for one origin does not block the others. Two
    // threads may then ask for the same origin at once; the later store simply replaces the
    // earlier. An entry's age counts from when its answer arrived.
    const std::string proxy = proxyFor(url);
    std::lock_guard<std::mutex> lock(*mutex);
    (*kept)[origin] = KeptAnswer{proxy, Clock::now()};
    return proxy;
  });
}

std::string SystemProxyLookup::proxyFor(const std::string& url) {
  const QNetworkProxyQuery query(QUrl(QString::fromStdString(url)));
  // The first usable answer; NoProxy (or nothing) means a direct connection.
  for (const QNetworkProxy& proxy : QNetworkProxyFactory::systemProxyForQuery(query)) {
    // The list is in order of preference, so a direct connection ends the search even if proxies
    // follow.
    if (proxy.type() == QNetworkProxy::NoProxy) return {};
    const std::string address = inCurlForm(proxy);
    if (!address.empty()) return address;
  }
  return {};
}

}  // namespace fzw
