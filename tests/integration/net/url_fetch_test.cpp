#include "net/url_fetch.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "net/transport_error.h"
#include "support/tls_test_server.h"

namespace fzw {
namespace {

using namespace std::chrono_literals;
using test::CannedResponse;
using test::TlsTestConnection;
using test::TlsTestServer;

// A plain-HTTP server on 127.0.0.1 that answers every connection with one fixed reply, for
// redirects from https to http.
class PlainHttpServer {
 public:
  explicit PlainHttpServer(std::string reply) : reply_(std::move(reply)) {
    listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listenFd_, 8) != 0 ||
        ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
      throw std::runtime_error("plain server: cannot listen");
    }
    port_ = ntohs(address.sin_port);
    thread_ = std::thread([this] { serve(); });
  }
  ~PlainHttpServer() {
    ::shutdown(listenFd_, SHUT_RDWR);
    thread_.join();
    ::close(listenFd_);
  }
  std::string url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
  }
  int connections() const { return connections_.load(); }

 private:
  void serve() {
    for (int client; (client = ::accept(listenFd_, nullptr, nullptr)) >= 0; ::close(client)) {
      ++connections_;
      std::string request;
      char chunk[4096];
      pollfd fd{client, POLLIN, 0};
      while (request.find("\r\n\r\n") == std::string::npos && ::poll(&fd, 1, 5000) > 0) {
        const ssize_t count = ::recv(client, chunk, sizeof chunk, 0);
        if (count <= 0) break;
        request.append(chunk, static_cast<std::size_t>(count));
      }
      [[maybe_unused]] ssize_t sent = ::send(client, reply_.data(), reply_.size(), MSG_NOSIGNAL);
    }
  }

  std::string reply_;
  std::atomic<int> connections_{0};
  int listenFd_ = -1;
  int port_ = 0;
  std::thread thread_;
};

CannedResponse redirectTo(int status, const std::string& location) {
  return {status, {{"Location", location}}, "moved"};
}

class UrlFetchTest : public ::testing::Test {
 protected:
  UrlFetchTest() : trust_(server_.trustCa()) {
    server_.setCannedResponse("/final", {200, {{"Content-Type", "application/json"}}, "[1]"});
  }

  TlsTestServer server_;
  test::ScopedEnv trust_;
};

TEST_F(UrlFetchTest, FollowsEveryKindOfRedirectToTheFinalDocument) {
  const struct {
    std::string path;
    CannedResponse reply;
  } cases[] = {
      {"/moved", redirectTo(301, "/final")},     {"/found", redirectTo(302, server_.url("/final"))},
      {"/see-other", redirectTo(303, "final")},  {"/temporary", redirectTo(307, "/final")},
      {"/permanent", redirectTo(308, "/final")}, {"/hop", redirectTo(302, "/moved")},
  };
  for (const auto& c : cases) server_.setCannedResponse(c.path, c.reply);
  for (const auto& c : cases) {
    const FetchResult result = fetchUrl(server_.url(c.path));
    EXPECT_EQ(result.status, 200) << c.path;
    EXPECT_EQ(result.body, "[1]") << c.path;
    EXPECT_EQ(result.effectiveUrl, server_.url("/final")) << c.path;
    EXPECT_EQ(result.contentType, "application/json") << c.path;
  }
}

// Plain http may be the start and may lead up to https, but once a hop was https no redirect
// goes back down to http, and nothing is sent to the plain address.
TEST_F(UrlFetchTest, NeverFollowsARedirectFromHttpsDownToHttp) {
  PlainHttpServer plain("HTTP/1.1 200 OK\r\nContent-Length: 5\r\nConnection: close\r\n\r\nplain");
  PlainHttpServer upward("HTTP/1.1 302 Found\r\nLocation: " + server_.url("/to-http") +
                         "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  server_.setCannedResponse("/to-http", redirectTo(302, plain.url("/doc")));
  server_.setCannedResponse("/via-https", redirectTo(302, "/to-http"));
  for (const std::string& start :
       {server_.url("/to-http"), server_.url("/via-https"), upward.url("/start")}) {
    EXPECT_THROW(fetchUrl(start), TransportError) << start;
  }
  EXPECT_EQ(plain.connections(), 0);
  EXPECT_EQ(fetchUrl(plain.url("/doc")).body, "plain");

  PlainHttpServer toHttps("HTTP/1.1 301 Moved\r\nLocation: " + server_.url("/final") +
                          "\r\nContent-Length: 0\r\nConnection: close\r\n\r\n");
  const FetchResult upgraded = fetchUrl(toHttps.url("/old"));
  EXPECT_EQ(upgraded.body, "[1]");
  EXPECT_EQ(upgraded.effectiveUrl, server_.url("/final"));
}

TEST_F(UrlFetchTest, RefusesOtherSchemesAtTheStartAndInRedirects) {
  for (const std::string target : {"file:///etc/hostname", "ftp://127.0.0.1/file",
                                   "gopher://127.0.0.1/", "dict://127.0.0.1/"}) {
    server_.setCannedResponse("/away", redirectTo(302, target));
    EXPECT_THROW(fetchUrl(server_.url("/away")), TransportError) << target;
    EXPECT_THROW(fetchUrl(target), TransportError) << target;
  }
}

TEST_F(UrlFetchTest, RedirectsAreNotFollowedWhenSwitchedOffAndLoopsEnd) {
  server_.setCannedResponse("/found", redirectTo(302, "/final"));
  server_.setCannedResponse("/loop", redirectTo(302, "/loop"));
  FetchOptions noRedirects;
  noRedirects.followRedirects = false;
  const FetchResult result = fetchUrl(server_.url("/found"), noRedirects);
  EXPECT_EQ(result.status, 302);
  EXPECT_EQ(result.body, "moved");

  FetchOptions fewRedirects;
  fewRedirects.maxRedirects = 3;
  EXPECT_THROW(fetchUrl(server_.url("/loop"), fewRedirects), TransportError);
  // "/found" once, then "/loop" with the three redirects allowed.
  EXPECT_EQ(server_.requests().size(), 1u + 1u + 3u);
}

TEST_F(UrlFetchTest, ErrorStatusesAreResultsNotFailures) {
  for (int status : {400, 404, 500, 503}) {
    server_.setCannedResponse("/status", {status, {}, "error page"});
    const FetchResult result = fetchUrl(server_.url("/status"));
    EXPECT_EQ(result.status, status);
    EXPECT_EQ(result.body, "error page");
  }
}

TEST_F(UrlFetchTest, BodyCapAllowsExactlyTheLimit) {
  FetchOptions capped;
  capped.maxBodyBytes = 100000;
  server_.setCannedResponse("/at-limit", {200, {}, std::string(100000, 'a')});
  server_.setCannedResponse("/over-limit", {200, {}, std::string(100001, 'a')});
  EXPECT_EQ(fetchUrl(server_.url("/at-limit"), capped).body.size(), 100000u);
  EXPECT_THROW(fetchUrl(server_.url("/over-limit"), capped), TransportError);
  // Without a Content-Length the cap must hold while the body streams in.
  server_.queueHandler([](TlsTestConnection& c) {
    if (!c.readRequest()) return;
    c.send("HTTP/1.1 200 OK\r\nConnection: close\r\n\r\n");
    for (int i = 0; i < 30 && c.send(std::string(10000, 'a'));) ++i;
  });
  EXPECT_THROW(fetchUrl(server_.url("/unannounced"), capped), TransportError);
}

TEST_F(UrlFetchTest, TimeLimitEndsAStallingServerAndCutBodiesFail) {
  const std::pair<const char*, TlsTestServer::Handler> cases[] = {
      {"no reply",
       [](TlsTestConnection& c) {
         if (c.readRequest()) c.stall(120s);
       }},
      {"stalls in the body",
       [](TlsTestConnection& c) {
         if (!c.readRequest()) return;
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst part");
         c.stall(120s);
       }},
      {"closes in the body",
       [](TlsTestConnection& c) {
         if (!c.readRequest()) return;
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst part");
         c.close();
       }},
      {"closes without a reply",
       [](TlsTestConnection& c) {
         if (c.readRequest()) c.close();
       }},
  };
  FetchOptions limited;
  limited.timeout = 500ms;
  for (const auto& [name, handler] : cases) {
    server_.queueHandler(handler);
    const auto start = std::chrono::steady_clock::now();
    EXPECT_THROW(fetchUrl(server_.url("/slow"), limited), TransportError) << name;
    // Far below the stall: the fetch gave up on its own rather than waiting for the server.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 60s) << name;
  }
}

TEST_F(UrlFetchTest, SendsTheUserAgentOnlyWhenOneIsGiven) {
  FetchOptions named;
  named.userAgent = "FizzwickLauncher/1.5.7";
  fetchUrl(server_.url("/final"), named);
  fetchUrl(server_.url("/final"));
  const std::vector<test::RecordedRequest> requests = server_.requests();
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].header("User-Agent"), "FizzwickLauncher/1.5.7");
  EXPECT_EQ(requests[1].header("User-Agent"), std::nullopt);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].version, "HTTP/1.1");
}

}  // namespace
}  // namespace fzw
