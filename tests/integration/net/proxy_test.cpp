// Requests through the system's proxy: a real CONNECT proxy on loopback (Debian's tinyproxy)
// logs every tunnel, and the TLS test server is the host asked.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <thread>

#include "core/proxy_lookup.h"
#include "gui/system_proxy_lookup.h"
#include "net/http_client.h"
#include "net/url_fetch.h"
#include "support/temp_dir.h"
#include "support/tls_test_server.h"

extern char** environ;

namespace fzw {
namespace {

using namespace std::chrono_literals;

int freeLoopbackPort() {
  const int probe = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ::bind(probe, reinterpret_cast<sockaddr*>(&address), sizeof address);
  ::getsockname(probe, reinterpret_cast<sockaddr*>(&address), &length);
  ::close(probe);
  return ntohs(address.sin_port);
}

bool accepts(int port) {
  const int client = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  const bool connected =
      ::connect(client, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  ::close(client);
  return connected;
}

// tinyproxy in the foreground on a loopback port, logging each request it serves.
class TinyProxy {
 public:
  TinyProxy() : port_(freeLoopbackPort()) {
    const std::string config = (folder_ / "tinyproxy.conf").string();
    std::ofstream(config) << "Port " << port_ << "\nListen 127.0.0.1\nAllow 127.0.0.1\n"
                          << "LogFile \"" << log().string() << "\"\nLogLevel Connect\n"
                          << "MaxClients 20\nTimeout 60\n";
    const char* arguments[] = {"tinyproxy", "-d", "-c", config.c_str(), nullptr};
    if (::posix_spawnp(&pid_, "tinyproxy", nullptr, nullptr, const_cast<char**>(arguments),
                       environ) != 0) {
      throw std::runtime_error("cannot start tinyproxy (Debian package tinyproxy)");
    }
    const auto deadline = std::chrono::steady_clock::now() + 60s;
    while (!accepts(port_)) {
      if (std::chrono::steady_clock::now() > deadline || ::waitpid(pid_, nullptr, WNOHANG) != 0) {
        throw std::runtime_error("tinyproxy did not start listening");
      }
      std::this_thread::sleep_for(20ms);
    }
  }
  ~TinyProxy() {
    ::kill(pid_, SIGTERM);
    ::waitpid(pid_, nullptr, 0);
  }
  TinyProxy(const TinyProxy&) = delete;
  TinyProxy& operator=(const TinyProxy&) = delete;

  std::string address() const { return "http://127.0.0.1:" + std::to_string(port_); }

  // How many tunnels it was asked to open to `hostPort`.
  int tunnelsTo(const std::string& hostPort) const {
    std::ifstream in(log());
    int count = 0;
    for (std::string line; std::getline(in, line);) {
      if (line.find("CONNECT " + hostPort + " HTTP/") != std::string::npos) ++count;
    }
    return count;
  }

 private:
  std::filesystem::path log() const { return folder_ / "tinyproxy.log"; }

  test::TempDir folder_;
  int port_;
  pid_t pid_ = -1;
};

// The system's settings on Linux are the desktop's proxy variables, which the toolkit reads:
// http_proxy also for https addresses, where libcurl by itself would go direct.
class SystemProxy : public ::testing::Test {
 protected:
  SystemProxy() : trust_(server_.trustCa()) {
    server_.setCannedResponse("/doc", {200, {}, "through"});
    SystemProxyLookup::install();
  }
  ~SystemProxy() override { setProxyLookup(nullptr); }

  // Asks the server once through each client that speaks to the launcher's hosts.
  void askThroughEveryClient() {
    HttpClient client("FizzwickTest");
    EXPECT_EQ(client.get(server_.url("/doc")).body, "through");
    EXPECT_EQ(fetchUrl(server_.url("/doc")).body, "through");
  }

  test::TlsTestServer server_;
  test::ScopedEnv trust_;
  TinyProxy proxy_;
  test::ScopedEnv https_{"https_proxy", nullptr};
  test::ScopedEnv httpsUpper_{"HTTPS_PROXY", nullptr};
  test::ScopedEnv all_{"all_proxy", nullptr};
  test::ScopedEnv allUpper_{"ALL_PROXY", nullptr};
  test::ScopedEnv noProxy_{"no_proxy", nullptr};
  test::ScopedEnv noProxyUpper_{"NO_PROXY", nullptr};
};

TEST_F(SystemProxy, ASystemProxyCarriesEveryRequest) {
  test::ScopedEnv system("http_proxy", proxy_.address().c_str());
  askThroughEveryClient();
  EXPECT_EQ(proxy_.tunnelsTo(server_.hostPort()), 2);
}

TEST_F(SystemProxy, NoProxyInTheSettingsIsADirectConnection) {
  test::ScopedEnv none("http_proxy", nullptr);
  askThroughEveryClient();
  EXPECT_EQ(proxy_.tunnelsTo(server_.hostPort()), 0);
}

TEST_F(SystemProxy, AHostTheSettingsExemptIsReachedDirectly) {
  test::ScopedEnv system("http_proxy", proxy_.address().c_str());
  test::ScopedEnv exempt("no_proxy", "127.0.0.1");
  askThroughEveryClient();
  EXPECT_EQ(proxy_.tunnelsTo(server_.hostPort()), 0);
}

TEST_F(SystemProxy, AnExplicitHttpsProxyWinsOverTheSystemsAnswer) {
  test::ScopedEnv explicitProxy("https_proxy", proxy_.address().c_str());
  setProxyLookup([](const std::string&) { return std::string("http://127.0.0.1:1"); });
  askThroughEveryClient();
  EXPECT_EQ(proxy_.tunnelsTo(server_.hostPort()), 2);
}

TEST_F(SystemProxy, TheLookupAnswersInLibcurlsForm) {
  test::ScopedEnv system("http_proxy", "http://user:p%40ss@proxy.example:3128");
  EXPECT_EQ(SystemProxyLookup::proxyFor("https://www.example.com/x"),
            "http://user:p%40ss@proxy.example:3128");
  test::ScopedEnv exempt("no_proxy", "www.example.com");
  EXPECT_EQ(SystemProxyLookup::proxyFor("https://www.example.com/x"), "");
}

}  // namespace
}  // namespace fzw
