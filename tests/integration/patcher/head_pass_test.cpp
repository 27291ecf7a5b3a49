// The patch run's HEAD pass against real nginx mirrors (HTTP/2 and HTTP/1.1) behind a proxy
// that adds latency, so that replies come back in an order of their own. The checks are about
// outcomes, never timings.

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <future>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "integration/patcher/log_capture.h"
#include "integration/patcher/patcher_environment.h"
#include "net/head_batch.h"
#include "patcher/patcher.h"
#include "support/latency_proxy.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/tls_test_server.h"

namespace fzw {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Json = nlohmann::ordered_json;
using test::LatencyProxy;
using test::NginxOptions;
using test::NginxServer;
using test::TempDir;
using test::TlsTestConnection;
using test::TlsTestServer;

constexpr int kFiles = 40;
constexpr int kKeepaliveRequests = 7;
constexpr auto kOneWayDelay = 5ms;

// Names in an order that is neither sorted nor the order of their sizes.
std::string nameOf(int index) {
  return "data/" + std::to_string((index * 17) % kFiles) + "-" + std::to_string(index) + ".pak";
}
std::string downloadOf(int index) {
  return nameOf(index) + ".bz2";
}
std::uint64_t sizeOn(int mirror, int index) {
  return static_cast<std::uint64_t>(1000 * (mirror + 1) + index);
}

// One nginx with its own copy of the downloads (sized after the mirror's number), reached
// through a latency proxy.
struct Mirror {
  Mirror(int number, bool http2, std::string serverDirectives = {})
      : nginx(site.path(), NginxOptions{1, http2, kKeepaliveRequests, std::move(serverDirectives)}),
        proxy(nginx.port(), kOneWayDelay) {
    for (int i = 0; i < kFiles; ++i) {
      site.write("mirror/" + downloadOf(i), std::string(sizeOn(number, i), 'x'));
    }
  }
  std::string url() const { return "https://" + proxy.hostPort() + "/mirror/"; }
  std::vector<test::AccessLogEntry> heads() const {
    std::vector<test::AccessLogEntry> found;
    for (const auto& entry : nginx.waitForAccessLog(kFiles)) {
      if (entry.method == "HEAD") found.push_back(entry);
    }
    return found;
  }

  TempDir site{"fzw-head-mirror-"};
  NginxServer nginx;
  LatencyProxy proxy;
};

// A mirror on the TLS test server (HTTP/1.1) that answers the first `answers` HEAD requests with
// a size of its own and then closes every connection without a reply.
class FailingMirror {
 public:
  explicit FailingMirror(std::size_t answers)
      : answers_(answers), server_([this](TlsTestConnection& c) { serve(c); }) {}
  std::string url() const { return server_.url("/mirror/"); }
  const TlsTestServer& server() const { return server_; }
  // The targets it answered.
  std::set<std::string> answered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
  }
  static std::uint64_t sizeOf(const std::string& target) { return 7 + target.size(); }

 private:
  void serve(TlsTestConnection& c) {
    while (auto request = c.readRequest(10s)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        if (answered_.size() >= answers_) break;
        answered_.insert(request->target);
      }
      c.send("HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(sizeOf(request->target)) +
             "\r\n\r\n");
    }
    c.close();
  }

  std::size_t answers_;
  mutable std::mutex mutex_;
  std::set<std::string> answered_;
  TlsTestServer server_;
};

// A mirror on the TLS test server (HTTP/1.1) that closes the connection without a reply the
// first `drops` times one target is asked, and answers every other request with a size of its own.
class DroppingMirror {
 public:
  DroppingMirror(std::string dropped, int drops)
      : dropped_(std::move(dropped)),
        dropsLeft_(drops),
        server_([this](TlsTestConnection& c) { serve(c); }) {}
  std::string url() const { return server_.url("/mirror/"); }
  const TlsTestServer& server() const { return server_; }
  // How often each target was asked.
  std::map<std::string, int> asked() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return asked_;
  }

 private:
  void serve(TlsTestConnection& c) {
    while (auto request = c.readRequest(10s)) {
      {
        std::lock_guard<std::mutex> lock(mutex_);
        ++asked_[request->target];
        if (request->target == dropped_ && dropsLeft_ > 0) {
          --dropsLeft_;
          break;
        }
      }
      c.send("HTTP/1.1 200 OK\r\nContent-Length: " +
             std::to_string(FailingMirror::sizeOf(request->target)) + "\r\n\r\n");
    }
    c.close();
  }

  std::string dropped_;
  mutable std::mutex mutex_;
  int dropsLeft_;
  std::map<std::string, int> asked_;
  TlsTestServer server_;
};

// A mirror on the TLS test server that answers a HEAD request with its status line and then one
// header line of `lineBytes` bytes per `interval`, never ending the head.
//
// It drips for at most `bound` from its start, all its connections together, and then closes
// them: a client that never gives up on it cannot hold a test past that bound. gaveUp() tells
// whether the bound was reached.
class HeaderDripMirror {
 public:
  HeaderDripMirror(std::chrono::milliseconds interval, std::size_t lineBytes,
                   std::chrono::seconds bound)
      : interval_(interval),
        lineBytes_(lineBytes),
        end_(std::chrono::steady_clock::now() + bound),
        server_([this](TlsTestConnection& c) { serve(c); }) {}
  std::string url() const { return server_.url("/mirror/"); }
  const TlsTestServer& server() const { return server_; }
  bool gaveUp() const { return gaveUp_; }

 private:
  void serve(TlsTestConnection& c) {
    if (!c.readRequest(10s) || !c.send("HTTP/1.1 200 OK\r\nContent-Length: 1\r\n")) return;
    for (int line = 0;; ++line) {
      if (std::chrono::steady_clock::now() >= end_) {
        gaveUp_ = true;
        c.close();
        return;
      }
      const std::string field = "X-Drip-" + std::to_string(line) + ": ";
      if (!c.send(field + std::string(lineBytes_, 'd') + "\r\n")) return;
      if (!c.stall(interval_)) return;
    }
  }

  std::chrono::milliseconds interval_;
  std::size_t lineBytes_;
  std::chrono::steady_clock::time_point end_;
  std::atomic<bool> gaveUp_{false};
  TlsTestServer server_;
};

// A mirror on the TLS test server (HTTP/1.1) that serves one request on each connection and
// closes the connection, without a reply, when the next request arrives on it: every kept-alive
// connection is one that is about to end. It holds its first replies until `openConnections`
// requests have come, so that the client has that many kept-alive connections at once.
class OneRequestPerConnectionMirror {
 public:
  explicit OneRequestPerConnectionMirror(int openConnections)
      : openConnections_(openConnections), server_([this](TlsTestConnection& c) { serve(c); }) {}
  std::string url() const { return server_.url("/mirror/"); }
  const TlsTestServer& server() const { return server_; }
  // How often each target was answered.
  std::map<std::string, int> answered() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return answered_;
  }

 private:
  void serve(TlsTestConnection& c) {
    if (auto request = c.readRequest(10s)) {
      {
        std::unique_lock<std::mutex> lock(mutex_);
        ++arrived_;
        allArrived_.notify_all();
        allArrived_.wait_for(lock, 10s, [this] { return arrived_ >= openConnections_; });
        ++answered_[request->target];
      }
      c.send("HTTP/1.1 200 OK\r\nContent-Length: " +
             std::to_string(FailingMirror::sizeOf(request->target)) + "\r\n\r\n");
    }
    c.readRequest(10s);  // the next request ends the connection
    c.close();
  }

  int openConnections_;
  mutable std::mutex mutex_;
  std::condition_variable allArrived_;
  int arrived_ = 0;
  std::map<std::string, int> answered_;
  TlsTestServer server_;
};

class HeadPassTest : public ::testing::TestWithParam<bool> {
 protected:
  HeadPassTest() {
    Json manifest = Json::object();
    for (int i = 0; i < kFiles; ++i) {
      manifest[nameOf(i)] = {{"only", {"linux"}},
                             {"hash", std::string(40, '0')},
                             {"dl", downloadOf(i)},
                             {"compHash", std::string(40, '1')},
                             {"patches", Json::object()}};
    }
    documents_.write("content/patchmanifest.txt", manifest.dump());
  }

  // Serves `mirrors` as the mirror list, trusts every server involved, and builds a run.
  std::unique_ptr<Patcher> build(const std::vector<std::string>& mirrors,
                                 const std::vector<fs::path>& caFiles,
                                 PatcherOptions options = PatcherOptions{20s, 2}) {
    documents_.write("api/mirrors", Json(mirrors).dump());
    std::string bundle = test::readFile(documentServer_.caFile());
    for (const auto& ca : caFiles) bundle += "\n" + test::readFile(ca);
    const auto bundleFile = bundleDir_.write("bundle.pem", bundle);
    trust_.reset();  // restores the variable before it is set anew
    trust_ = std::make_unique<test::ScopedEnv>("SSL_CERT_FILE", bundleFile.c_str());
    const std::string host = documentServer_.hostPort();
    environment_.use(host, host, host, game_.path().string());
    return std::make_unique<Patcher>(output_, std::move(options));
  }

  // The order in which the files logged the start of their HEAD pass.
  std::vector<std::string> headPassLogOrder() const {
    std::vector<std::string> order;
    for (const LogRecord& record : log_.records()) {
      if (record.message == "Requesting HEAD...") order.push_back(record.name);
    }
    return order;
  }

  static std::vector<std::string> expectedLogOrder() {
    std::vector<std::string> order;
    for (int i = 0; i < kFiles; ++i) order.push_back("ManagedFile." + nameOf(i));
    return order;
  }

  static std::vector<std::string> names(const Patcher& patcher) {
    std::vector<std::string> found;
    for (const auto& file : patcher.files()) found.push_back(file->name());
    return found;
  }

  static std::vector<std::string> manifestOrder() {
    std::vector<std::string> order;
    for (int i = 0; i < kFiles; ++i) order.push_back(nameOf(i));
    return order;
  }

  TempDir documents_{"fzw-head-documents-"};
  NginxServer documentServer_{documents_.path()};
  TempDir game_{"fzw-head-game-"};
  TempDir bundleDir_{"fzw-head-ca-"};
  std::unique_ptr<test::ScopedEnv> trust_;
  test::PatcherEnvironment environment_;
  LauncherToGuiQueue output_;
  test::LogCapture log_;
};

// Two working mirrors: every file is asked at both, its size is the second one's (the last in
// list order), the files and their log lines keep the manifest's order, and nginx closing its
// connections after a few requests costs nothing but new connections.
TEST_P(HeadPassTest, SizesComeFromTheLastMirrorInManifestOrderAcrossReconnections) {
  const bool http2 = GetParam();
  Mirror first(0, http2);
  Mirror second(1, http2);
  auto patcher = build({first.url(), second.url()}, {first.nginx.caFile(), second.nginx.caFile()});

  EXPECT_EQ(names(*patcher), manifestOrder());
  for (int i = 0; i < kFiles; ++i) EXPECT_EQ(patcher->files()[i]->size(), sizeOn(1, i)) << i;
  EXPECT_EQ(patcher->mirrorSnapshot(), (std::vector<std::string>{first.url(), second.url()}));
  EXPECT_EQ(headPassLogOrder(), expectedLogOrder());
  EXPECT_TRUE(log_.atLevel(LogLevel::Error).empty());

  for (const Mirror* mirror : {&first, &second}) {
    const auto heads = mirror->heads();
    std::set<std::string> asked;
    std::set<std::uint64_t> connections;
    for (const auto& entry : heads) {
      asked.insert(entry.uri);
      connections.insert(entry.connection);
      EXPECT_EQ(entry.status, 200);
      EXPECT_LE(entry.connectionRequests, kKeepaliveRequests);
      EXPECT_EQ(entry.protocol, http2 ? "HTTP/2.0" : "HTTP/1.1");
    }
    EXPECT_EQ(heads.size(), static_cast<std::size_t>(kFiles));
    EXPECT_EQ(asked.size(), static_cast<std::size_t>(kFiles));
    EXPECT_GE(connections.size(), static_cast<std::size_t>(kFiles / kKeepaliveRequests));
  }
}

// A mirror that answers some requests and then breaks is asked nothing more in the pass, with one
// log line, but stays listed for the transfers: it was reached. The files it answered keep its
// size where it is the last mirror, every other file takes the size of the mirror that answered
// it, and nothing is asked twice at the working mirror.
TEST_P(HeadPassTest, AMirrorThatFailsMidPassIsLoggedOnceAndTheRestGoOn) {
  const bool http2 = GetParam();
  for (const bool failingIsLast : {true, false}) {
    SCOPED_TRACE(failingIsLast ? "failing mirror last" : "failing mirror first");
    Mirror good(0, http2);
    FailingMirror failing(kFiles / 4);
    const std::vector<std::string> mirrors =
        failingIsLast ? std::vector<std::string>{good.url(), failing.url()}
                      : std::vector<std::string>{failing.url(), good.url()};
    const std::size_t warningsBefore = log_.atLevel(LogLevel::Warning).size();
    auto patcher = build(mirrors, {good.nginx.caFile(), failing.server().caFile()});

    EXPECT_EQ(names(*patcher), manifestOrder());
    EXPECT_EQ(patcher->mirrorSnapshot(), mirrors);
    const auto answered = failing.answered();
    EXPECT_EQ(answered.size(), static_cast<std::size_t>(kFiles / 4));
    for (int i = 0; i < kFiles; ++i) {
      const std::string target = "/mirror/" + downloadOf(i);
      const std::uint64_t size = patcher->files()[i]->size();
      if (failingIsLast && size != sizeOn(0, i)) {
        // Only a reply the failing mirror really sent can have set another size.
        EXPECT_TRUE(answered.count(target)) << target;
        EXPECT_EQ(size, FailingMirror::sizeOf(target)) << target;
      } else {
        EXPECT_EQ(size, sizeOn(0, i)) << target;
      }
    }
    EXPECT_TRUE(log_.atLevel(LogLevel::Error).empty());
    const auto warnings = log_.atLevel(LogLevel::Warning);
    ASSERT_EQ(warnings.size(), warningsBefore + 1);
    EXPECT_EQ(warnings.back().message.rfind(
                  "Mirror " + failing.url() + " did not answer the HEAD request for data/", 0),
              0u)
        << warnings.back().message;
    EXPECT_EQ(warnings.back().name.rfind("ManagedFile.data/", 0), 0u) << warnings.back().name;
    EXPECT_EQ(good.heads().size(), static_cast<std::size_t>(kFiles));
  }
}

// A connection that ends under a request (a kept-alive connection the server closes, or an
// HTTP/2 connection after its GOAWAY) is no failure of the mirror: the request is asked again on
// a new connection and the mirror stays.
TEST_P(HeadPassTest, ARequestWhoseConnectionEndsIsAskedAgainOnANewConnection) {
  const bool http2 = GetParam();
  constexpr int kDropped = 5;
  const std::string droppedTarget = "/mirror/" + downloadOf(kDropped);
  Mirror good(0, http2);
  DroppingMirror dropping(droppedTarget, 2);
  auto patcher =
      build({good.url(), dropping.url()}, {good.nginx.caFile(), dropping.server().caFile()});

  EXPECT_EQ(patcher->mirrorSnapshot(), (std::vector<std::string>{good.url(), dropping.url()}));
  EXPECT_TRUE(log_.atLevel(LogLevel::Error).empty());
  for (int i = 0; i < kFiles; ++i) {
    const std::string target = "/mirror/" + downloadOf(i);
    EXPECT_EQ(patcher->files()[i]->size(), FailingMirror::sizeOf(target)) << target;
  }
  const auto asked = dropping.asked();
  EXPECT_EQ(asked.size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(asked.at(droppedTarget), 3);
}

// nginx's "return 444" resets the stream on HTTP/2 and drops the connection on HTTP/1.1: the
// request fails like one on a broken connection, the mirror is asked nothing more in the pass
// (logged once, for the file whose request failed) but stays listed, and that file, like any
// other, keeps a size from a mirror that answered.
TEST_P(HeadPassTest, AMirrorThatResetsARequestFailsLikeABrokenConnection) {
  const bool http2 = GetParam();
  constexpr int kReset = kFiles - 3;
  Mirror good(0, http2);
  Mirror resetting(1, http2, "    location = /mirror/" + downloadOf(kReset) + " { return 444; }");
  auto patcher =
      build({good.url(), resetting.url()}, {good.nginx.caFile(), resetting.nginx.caFile()});

  EXPECT_EQ(patcher->mirrorSnapshot(), (std::vector<std::string>{good.url(), resetting.url()}));
  EXPECT_TRUE(log_.atLevel(LogLevel::Error).empty());
  const auto warnings = log_.atLevel(LogLevel::Warning);
  ASSERT_EQ(warnings.size(), 1u);
  EXPECT_EQ(warnings[0].name, "ManagedFile." + nameOf(kReset)) << warnings[0].message;
  EXPECT_EQ(warnings[0].message.rfind(
                "Mirror " + resetting.url() + " did not answer the HEAD request for ", 0),
            0u)
      << warnings[0].message;
  EXPECT_EQ(patcher->files()[kReset]->size(), sizeOn(0, kReset));
  for (int i = 0; i < kFiles; ++i) {
    const std::uint64_t size = patcher->files()[i]->size();
    EXPECT_TRUE(size == sizeOn(0, i) || size == sizeOn(1, i)) << i << ": " << size;
  }
  EXPECT_EQ(headPassLogOrder(), expectedLogOrder());
}

// The pass's limits apply whatever the protocol; the dripping mirror speaks HTTP/1.1.
class HeadPassLimitsTest : public HeadPassTest {};

// A mirror that drips the head of its reply cannot hold the pass: a drip slower than the minimum
// rate fails it after one rate window, a faster one that never ends fails it at the request's
// deadline. Either way it is asked nothing more in the pass, with the reason logged once, and
// every file takes its size from the healthy mirror; it was reached, so it stays listed.
TEST_F(HeadPassLimitsTest, AMirrorThatDripsItsHeadFailsInsteadOfHoldingThePass) {
  struct Case {
    const char* what;
    std::chrono::milliseconds interval;
    std::size_t lineBytes;
    const char* reason;
  };
  const Case cases[] = {
      {"a line now and then", 100ms, 8, "bytes per second over 500 ms"},
      {"fast lines without end", 10ms, 400, "no complete reply within 2000 ms"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Mirror good(0, false);
    // Ten times the request's deadline: well past any limit the pass applies.
    HeaderDripMirror dripping(c.interval, c.lineBytes, 20s);
    PatcherOptions options{5s, 2};
    options.minimumBytesPerSecond = 1024;
    options.rateWindow = 500ms;
    options.headRequestDeadline = 2s;
    const std::size_t warningsBefore = log_.atLevel(LogLevel::Warning).size();
    auto patcher = build({good.url(), dripping.url()},
                         {good.nginx.caFile(), dripping.server().caFile()}, options);

    ASSERT_FALSE(dripping.gaveUp())
        << "the pass held on to the dripping mirror until the mirror closed after 20 s";
    EXPECT_EQ(patcher->mirrorSnapshot(), (std::vector<std::string>{good.url(), dripping.url()}));
    for (int i = 0; i < kFiles; ++i) EXPECT_EQ(patcher->files()[i]->size(), sizeOn(0, i)) << i;
    EXPECT_TRUE(log_.atLevel(LogLevel::Error).empty());
    const auto warnings = log_.atLevel(LogLevel::Warning);
    ASSERT_EQ(warnings.size(), warningsBefore + 1);
    EXPECT_EQ(warnings.back().message.rfind(
                  "Mirror " + dripping.url() + " did not answer the HEAD request for ", 0),
              0u);
    EXPECT_NE(warnings.back().message.find(c.reason), std::string::npos) << warnings.back().message;
  }
}

// The retry of a request whose connection ended goes out on a new connection. Were it sent on
// another kept-alive connection, it would meet the same end there (every such connection here
// is about to close, as after an HTTP/2 GOAWAY) and the mirror would be failed after three tries.
// libcurl itself sends a request again when a reused connection dies under it, on the next idle
// connection, up to six times in all; so that every such try meets a dying connection too, there
// are more idle connections than three rounds of them.
TEST(HeadBatchRetry, ARequestWhoseConnectionEndedIsRetriedOnAFreshConnection) {
  constexpr int kConnections = 20;
  OneRequestPerConnectionMirror mirror(kConnections);
  const test::ScopedEnv trust = mirror.server().trustCa();
  // One name more than connections: the last is asked on a kept-alive connection while all the
  // others stand idle.
  std::vector<std::string> names;
  for (int i = 0; i <= kConnections; ++i) names.push_back(downloadOf(i));
  HeadBatchOptions options;
  options.userAgent = "fzw-test";
  options.allowHttp2 = false;
  options.connectionsPerMirror = kConnections;

  const HeadBatchResult result = HeadBatch(options).run({mirror.url()}, names);

  for (const auto& failure : result.failures) {
    ADD_FAILURE() << "mirror failed at " << names[failure.name];
  }
  const auto answered = mirror.answered();
  for (std::size_t i = 0; i < names.size(); ++i) {
    const std::string target = "/mirror/" + names[i];
    ASSERT_TRUE(result.answers[i][0].has_value()) << target;
    EXPECT_EQ(result.answers[i][0]->contentLength, std::to_string(FailingMirror::sizeOf(target)));
    EXPECT_EQ(answered.count(target) ? answered.at(target) : 0, 1) << target;
  }
}

// Names handed to the pass while it runs go out at once, at every mirror (one loop each), and
// the pass ends only once the feed is closed; answers are by the order the names came in.
TEST_P(HeadPassTest, NamesHandedInWhileThePassRunsAreAskedAtOnce) {
  const bool http2 = GetParam();
  Mirror first(0, http2);
  Mirror second(1, http2);
  std::string bundle =
      test::readFile(first.nginx.caFile()) + "\n" + test::readFile(second.nginx.caFile());
  const auto bundleFile = bundleDir_.write("feed-bundle.pem", bundle);
  const test::ScopedEnv trust("SSL_CERT_FILE", bundleFile.c_str());
  HeadBatchOptions options;
  options.userAgent = "fzw-test";
  options.allowHttp2 = http2;
  HeadNameFeed feed;
  feed.add(downloadOf(7));
  auto pass = std::async(std::launch::async, [&] {
    return HeadBatch(options).run({first.url(), second.url()}, feed);
  });

  // The first name is answered at both mirrors while the feed is still open.
  EXPECT_EQ(first.nginx.waitForAccessLog(1, 30s).size(), 1u);
  EXPECT_EQ(second.nginx.waitForAccessLog(1, 30s).size(), 1u);
  EXPECT_EQ(pass.wait_for(0s), std::future_status::timeout) << "the pass ended with the feed open";
  for (int i = 0; i < kFiles; ++i) {
    if (i != 7) feed.add(downloadOf(i));
  }
  feed.close();
  ASSERT_EQ(pass.wait_for(60s), std::future_status::ready);
  const HeadBatchResult result = pass.get();

  EXPECT_TRUE(result.failures.empty());
  ASSERT_EQ(result.answers.size(), static_cast<std::size_t>(kFiles));
  for (int position = 0; position < kFiles; ++position) {
    const int file = position == 0 ? 7 : (position <= 7 ? position - 1 : position);
    for (int mirror = 0; mirror < 2; ++mirror) {
      const auto& answer = result.answers[position][mirror];
      ASSERT_TRUE(answer.has_value()) << position << " at " << mirror;
      EXPECT_EQ(answer->status, 200);
      EXPECT_EQ(answer->contentLength, std::to_string(sizeOn(mirror, file))) << position;
    }
  }
  EXPECT_EQ(first.heads().size(), static_cast<std::size_t>(kFiles));
  EXPECT_EQ(second.heads().size(), static_cast<std::size_t>(kFiles));
}

INSTANTIATE_TEST_SUITE_P(Protocols, HeadPassTest, ::testing::Values(true, false),
                         [](const auto& info) { return info.param ? "Http2" : "Http11"; });

}  // namespace
}  // namespace fzw
