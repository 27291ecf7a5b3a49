/*
 * Drives HttpClient over real loopback sockets and checks what comes back to the caller: a reply,
 * streamed pieces, or an exception. A test starts a local server, points certificate trust at it
 * through a ScopedEnv that must outlive the requests, sends requests, then compares the result
 * with what the server recorded. Canned responses cover plain replies, while connection scripts
 * produce exact bytes, pauses and cut-offs. The fault tests use short wait limits and much longer
 * server pauses, so that only the client can end a wait. The last test uses nginx, whose access
 * log shows the protocol and connection really used.
 */
#include "net/http_client.h"

#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "net/transport_error.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/tls_test_server.h"

namespace fzw {
namespace {

using namespace std::chrono_literals;
using test::CannedResponse;
using test::ScopedEnv;
using test::TlsTestConnection;
using test::TlsTestServer;

constexpr const char* kUserAgent = "FizzwickLauncher/1.5.7 (linux)";

class HttpClientTest : public ::testing::Test {
 protected:
  // Depends on the declaration order of the members below: server_ has to be running before its
  // certificate can be handed to trust_.
  HttpClientTest() : trust_(server_.trustCa()) {
    server_.setCannedResponse(
        "/mirrors.txt",
        {200, {{"Content-Type", "application/json"}}, R"(["https://m1.example/"])"});
    server_.setCannedResponse("/missing", {404, {{"Content-Type", "text/html"}}, "<h1>nope</h1>"});
    server_.setCannedResponse("/big", {200, {}, bigBody()});
  }

  // The running numbers make a lost, repeated or reordered piece show up in a comparison, which a
  // body of one repeated letter would not. The last number added is 158729, where the length lands
  // on exactly 1,000,000 bytes.
  static std::string bigBody() {
    std::string body;
    for (int i = 0; body.size() < 1000000; ++i) body += std::to_string(i) + ",";
    return body;
  }

  // Members are destroyed in reverse, so the client goes first and the server last, with no
  // request left to a server already gone.
  TlsTestServer server_;
  ScopedEnv trust_;
  // The second argument is the wait limit. One second keeps the stalling cases short.
  HttpClient client_{kUserAgent, 1s};
};

TEST_F(HttpClientTest, GetReturnsStatusHeadersAndBody) {
  const HttpReply reply = client_.get(server_.url("/mirrors.txt"));
  EXPECT_EQ(reply.status, 200);
  EXPECT_EQ(reply.body, R"(["https://m1.example/"])");
  // The server sends this name as Content-Type; asking in lower case shows that the lookup ignores
  // case.
  EXPECT_EQ(reply.header("content-type"), "application/json");
  // The canned response sets no length, so the server adds it: 19 characters of URL, two quotes
  // and two brackets make 23.
  EXPECT_EQ(reply.header("Content-Length"), "23");
  EXPECT_FALSE(reply.header("x-missing").has_value());
}

TEST_F(HttpClientTest, EveryRequestIsHttp11WithTheUserAgent) {
  client_.get(server_.url("/mirrors.txt"));
  client_.head(server_.url("/big"));
  client_.getStreamed(server_.url("/missing"), [](const char*, std::size_t) {});
  const auto requests = server_.requests();
  // Has to stop the test on a mismatch, because the loop below indexes the three-element array by
  // the number of requests.
  ASSERT_EQ(requests.size(), 3u);
  const char* methods[] = {"GET", "HEAD", "GET"};
  for (std::size_t i = 0; i < requests.size(); ++i) {
    EXPECT_EQ(requests[i].method, methods[i]);
    EXPECT_EQ(requests[i].version, "HTTP/1.1");
    EXPECT_EQ(requests[i].header("user-agent"), kUserAgent);
  }
}

TEST_F(HttpClientTest, HeadGivesTheHeadersWithoutABody) {
  const HttpReply reply = client_.head(server_.url("/big"));
  EXPECT_EQ(reply.status, 200);
  // The length describes the body a GET would bring. The client must report it without waiting for
  // those 1,000,000 bytes.
  EXPECT_EQ(reply.header("content-length"), std::to_string(bigBody().size()));
  EXPECT_TRUE(reply.body.empty());
}

TEST_F(HttpClientTest, AnyStatusIsAReply) {
  const HttpReply reply = client_.get(server_.url("/missing"));
  EXPECT_EQ(reply.status, 404);
  EXPECT_EQ(reply.body, "<h1>nope</h1>");
}

// Documents from servers have a bound: a longer body fails like a broken transfer.
TEST_F(HttpClientTest, AGetStopsAtItsBodyBound) {
  const std::uint64_t size = bigBody().size();
  // The bound is inclusive: a body of 1,000,000 bytes passes with a bound of 1,000,000 and fails
  // with 999,999.
  EXPECT_EQ(client_.get(server_.url("/big"), size).body.size(), size);
  EXPECT_THROW(client_.get(server_.url("/big"), size - 1), TransportError);
  EXPECT_THROW(client_.get(server_.url("/big"), 1000), TransportError);
  EXPECT_EQ(client_.get(server_.url("/mirrors.txt"), 1000).status, 200) << "the client still works";
}

// The caller sees the status and headers before the first body byte, which is where a resumed
// download decides whether the server went on where asked.
TEST_F(HttpClientTest, ARangedStreamedGetAnnouncesTheReplyBeforeItsBody) {
  TlsTestServer server([](TlsTestConnection& c) {
    // Loops so that one connection can serve several cases; the script ends when no further
    // request is read.
    while (auto request = c.readRequest(5s)) {
      // Only this exact header gets a partial reply. Of the ten bytes 0 to 9, starting at 4 leaves
      // the six bytes "456789", which matches Content-Range 4-9/10.
      if (request->header("range") == "bytes=4-") {
        c.sendResponse(206, {{"Content-Range", "bytes 4-9/10"}}, "456789");
      } else {
        c.sendResponse(200, {}, request->path() == "/empty" ? "" : "0123456789");
      }
    }
  });
  ScopedEnv trust = server.trustCa();
  struct Case {
    const char* path;
    std::uint64_t rangeStart;
    long status;
    std::string body;
  };
  // The empty body matters: the response handler must run even when no body byte ever follows to
  // trigger it.
  const Case cases[] = {
      {"/file", 4, 206, "456789"}, {"/file", 0, 200, "0123456789"}, {"/empty", 0, 200, ""}};
  for (const Case& c : cases) {
    SCOPED_TRACE(std::string(c.path) + " from " + std::to_string(c.rangeStart));
    std::vector<std::string> events;
    HttpClient::StreamOptions options;
    options.rangeStart = c.rangeStart;
    options.onResponse = [&](const HttpReply& head) {
      events.push_back("response " + std::to_string(head.status) + " " +
                       head.header("content-range").value_or("-"));
    };
    std::string body;
    client_.getStreamed(
        server.url(c.path), [&](const char* data, std::size_t size) { body.append(data, size); },
        options);
    // Stops the test before events[0] is read from an empty vector. The next check demands exactly
    // one announcement per request.
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.size(), 1u);
    // A search from position 0 that returns 0 means "starts with", so only the status is compared
    // here and not the range after it.
    EXPECT_EQ(events[0].rfind("response " + std::to_string(c.status), 0), 0u) << events[0];
    EXPECT_EQ(body, c.body);
    const auto asked = server.requests().back().header("range");
    // A start of 0 must send no Range header at all, since asking for "bytes=0-" could bring a 206
    // where a plain 200 is expected.
    EXPECT_EQ(asked.value_or(""),
              c.rangeStart ? "bytes=" + std::to_string(c.rangeStart) + "-" : "");
  }
  // A failure of the response handler ends the transfer and comes out unchanged.
  HttpClient::StreamOptions refusing;
  // A logic_error is not a TransportError, so the type caught below shows that the client did not
  // wrap it.
  refusing.onResponse = [](const HttpReply&) { throw std::logic_error("not this one"); };
  EXPECT_THROW(client_.getStreamed(
                   server.url("/file"), [](const char*, std::size_t) {}, refusing),
               std::logic_error);
}

// A mirror that sends a byte now and then never trips the wait limit; the minimum rate over a
// window catches it, while a steady transfer passes.
TEST_F(HttpClientTest, ATransferBelowTheMinimumRateCountsAsStalled) {
  TlsTestServer server([](TlsTestConnection& c) {
    if (!c.readRequest(5s)) return;
    // The behaviour goes by connection and not by path: the first one drips, later ones send at
    // full speed. The script serves one request per connection, so the steady request needs a new
    // one.
    const bool drip = c.index() == 1;
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 100000\r\n\r\n");
    for (int i = 0; i < 100; ++i) {
      if (!c.send(std::string(1000, 'a'))) return;
      // 1000 bytes every 100 ms is about 10,000 bytes per second, so a 2 s window sees some 20,000
      // bytes where 40,000 are required. Each gap stays far below the 2 s wait limit.
      if (drip && !c.stall(100ms)) return;
    }
  });
  ScopedEnv trust = server.trustCa();
  HttpClient client(kUserAgent, 2s, HttpClient::MinimumRate{20000, 2s});
  try {
    client.getStreamed(server.url("/drip"), [](const char*, std::size_t) {});
    ADD_FAILURE() << "a drip of 10 KB/s passed a minimum of 20 KB/s";
  } catch (const TransportError& failure) {
    // The wait limit also raises TransportError, so the message is what proves that the rate check
    // ended this transfer.
    EXPECT_NE(std::string(failure.what()).find("less than 20000 bytes per second over 2000 ms"),
              std::string::npos)
        << failure.what();
  }
  std::uint64_t steady = 0;
  client.getStreamed(server.url("/steady"), [&](const char*, std::size_t size) { steady += size; });
  EXPECT_EQ(steady, 100000u);
}

TEST_F(HttpClientTest, StreamedGetHandsOnTheBodyInPiecesAsItArrives) {
  std::string received;
  int pieces = 0;
  const HttpReply reply =
      client_.getStreamed(server_.url("/big"), [&](const char* data, std::size_t size) {
        received.append(data, size);
        ++pieces;
      });
  EXPECT_EQ(reply.status, 200);
  EXPECT_TRUE(reply.body.empty());
  EXPECT_EQ(received, bigBody());
  // More than one call shows that the body was not collected whole before being handed on.
  EXPECT_GT(pieces, 1);
}

TEST_F(HttpClientTest, RequestsInTurnShareOneConnection) {
  for (int i = 0; i < 5; ++i) {
    // A HEAD reply announces a large body that never comes. If the client waited for it or gave up
    // the connection, the GET that follows would need a second one.
    client_.head(server_.url("/big"));
    client_.get(server_.url("/mirrors.txt"));
  }
  EXPECT_EQ(server_.connectionCount(), 1);
}

TEST_F(HttpClientTest, AFailureOfTheChunkHandlerComesOutUnchanged) {
  // Local to this test, so catching it proves that the handler's own exception came through and
  // not one the client made.
  struct NotBzip2 : std::runtime_error {
    NotBzip2() : std::runtime_error("not bzip2") {}
  };
  int pieces = 0;
  EXPECT_THROW(client_.getStreamed(server_.url("/big"),
                                   [&](const char*, std::size_t) {
                                     ++pieces;
                                     throw NotBzip2();
                                   }),
               NotBzip2);
  // After the throw the handler must not be called again, although most of the body is still to
  // come.
  EXPECT_EQ(pieces, 1);
  // The client is still usable afterwards.
  EXPECT_EQ(client_.get(server_.url("/mirrors.txt")).status, 200);
}

TEST_F(HttpClientTest, AClosedClientRefusesRequests) {
  // Makes a successful request first, so the refusal below can only come from close.
  client_.get(server_.url("/mirrors.txt"));
  client_.close();
  EXPECT_THROW(client_.get(server_.url("/mirrors.txt")), TransportError);
}

// Each fault a mirror can show on the wire is one TransportError.
struct WireFault {
  const char* what;
  // Plays the server's side of a connection. The scripts read the request first, so the fault
  // strikes while the client waits for the reply.
  std::function<void(TlsTestConnection&)> script;
};

std::vector<WireFault> wireFaults() {
  return {
      {"silence after the request",
       [](TlsTestConnection& c) {
         c.readRequest();
         // Outlasts both the client's 1 s limit and the 30 s bound in the test, so a client that
         // waited for the server would be noticed.
         c.stall(60s);
       }},
      {"a stall in the middle of the body",
       [](TlsTestConnection& c) {
         c.readRequest();
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\nfirst part ");
         c.stall(60s);
         // Completes the body, 11 bytes before the pause and 89 after, so a client that sat out
         // the pause would succeed and fail the test.
         c.send(std::string(89, 'x'));
       }},
      {"a body cut off before its Content-Length",
       [](TlsTestConnection& c) {
         c.readRequest();
         // Delivers 13 of the 1000 announced bytes and then closes; only the comparison with
         // Content-Length tells this from a finished body.
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly a little");
         c.close();
       }},
      {"a connection reset mid-body",
       [](TlsTestConnection& c) {
         c.readRequest();
         c.send("HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly a little");
         c.abort();
       }},
      {"a reply that is not HTTP",
       [](TlsTestConnection& c) {
         c.readRequest();
         c.send("SSH-2.0-OpenSSH_9.2\r\n\r\n");
         c.close();
       }},
      {"no reply at all",
       [](TlsTestConnection& c) {
         c.readRequest();
         c.close();
       }},
  };
}

TEST(HttpClientFaultTest, WireFaultsAreTransportErrors) {
  for (const WireFault& fault : wireFaults()) {
    for (bool streamed : {false, true}) {
      SCOPED_TRACE(std::string(fault.what) + (streamed ? " (streamed)" : ""));
      // A new server and client for each run keep a broken connection from affecting the next
      // fault.
      TlsTestServer server(fault.script);
      ScopedEnv trust = server.trustCa();
      HttpClient client(kUserAgent, 1s);
      const auto started = std::chrono::steady_clock::now();
      if (streamed) {
        EXPECT_THROW(client.getStreamed(server.url("/f.bz2"), [](const char*, std::size_t) {}),
                     TransportError);
      } else {
        EXPECT_THROW(client.get(server.url("/f.bz2")), TransportError);
      }
      // The wait limit ends every stall well before the server would go on.
      EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
    }
  }
}

// The limit is per wait: a slow body that never pauses for long is received whole.
TEST(HttpClientFaultTest, ATransferLongerThanTheWaitLimitGoesOnWhileBytesArrive) {
  TlsTestServer server([](TlsTestConnection& c) {
    c.readRequest();
    c.send("HTTP/1.1 200 OK\r\nContent-Length: 8\r\n\r\n");
    // Eight pauses of 300 ms add up to more than the 2 s limit given below, so a limit on the
    // whole transfer would fail here.
    for (char byte : std::string("trickled")) {
      c.stall(300ms);
      c.send(std::string(1, byte));
    }
  });
  ScopedEnv trust = server.trustCa();
  // 2.4 s of body in all; each gap stays far below the limit even on a loaded machine.
  HttpClient client(kUserAgent, 2s);
  std::string body;
  client.getStreamed(server.url("/slow"),
                     [&](const char* data, std::size_t n) { body.append(data, n); });
  EXPECT_EQ(body, "trickled");
}

// A chunk handler that checks the transfer while it works (a decoder) has its time counted for
// the watch when the work gets nowhere: past the wait limit without progress, the transfer
// fails as a stall would. Work that makes progress goes on as long as it takes.
TEST(HttpClientFaultTest, HandlerWorkThatGetsNowhereStallsTheTransfer) {
  TlsTestServer server;
  server.setCannedResponse("/body", {200, {}, std::string(64, 'b')});
  const ScopedEnv trust = server.trustCa();
  // One byte per second over a 60 s window cannot trip within the 30 s the handler may work, which
  // leaves the 500 ms wait limit as the rule under test.
  HttpClient client(kUserAgent, 500ms, HttpClient::MinimumRate{1, 60s});
  for (const bool progressing : {false, true}) {
    SCOPED_TRACE(progressing ? "progress" : "no progress");
    const auto start = std::chrono::steady_clock::now();
    const auto worked = [&] { return std::chrono::steady_clock::now() - start; };
    bool stopped = false;
    const auto work = [&](const char*, std::size_t) {
      // Works three wait limits long, or until the transfer is stopped (30 s at most).
      for (std::uint64_t step = 1; worked() < (progressing ? 1500ms : 30s); ++step) {
        std::this_thread::sleep_for(10ms);
        try {
          // A number that rises between calls counts as progress; the same 0 each time counts as
          // none.
          HttpClient::checkTransfer(progressing ? step : 0);
        } catch (const TransportError&) {
          // Records that the check itself threw inside the handler. Rethrowing lets the failure
          // leave through getStreamed.
          stopped = true;
          throw;
        }
      }
    };
    if (progressing) {
      EXPECT_NO_THROW(client.getStreamed(server.url("/body"), work));
      EXPECT_FALSE(stopped);
    } else {
      EXPECT_THROW(client.getStreamed(server.url("/body"), work), TransportError);
      EXPECT_TRUE(stopped);
      // The lower bound shows that the transfer was not given up early, the upper one that the
      // handler did not run to its own 30 s end.
      EXPECT_GE(worked(), 500ms);
      EXPECT_LT(worked(), 10s);
    }
  }
  HttpClient::checkTransfer(0);  // outside a chunk handler: nothing to check
}

TEST(HttpClientFaultTest, ARefusedConnectionIsATransportError) {
  TlsTestServer server;
  ScopedEnv trust = server.trustCa();
  server.refuseConnections();
  HttpClient client(kUserAgent, 1s);
  EXPECT_THROW(client.head(server.url("/a.bz2")), TransportError);
}

TEST(HttpClientFaultTest, AnUntrustedCertificateIsATransportError) {
  TlsTestServer server;
  server.setCannedResponse("/a", {200, {}, "secret"});
  // Points trust at a file that does not exist, so the server's certificate cannot be verified.
  ScopedEnv noTrust("SSL_CERT_FILE", "/nonexistent/ca.pem");
  HttpClient client(kUserAgent, 1s);
  EXPECT_THROW(client.get(server.url("/a")), TransportError);
  // The handshake has to fail before the request is sent, so the server must not have seen one.
  EXPECT_TRUE(server.requests().empty());
}

TEST(HttpClientFaultTest, ATlsHandshakeThatNeverEndsIsATransportError) {
  // A listener that never accepts: the kernel completes the TCP handshake, nobody answers TLS.
  const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Zero-initialising leaves the port at 0, which makes bind choose a free one; getsockname below
  // reads back which.
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  ASSERT_EQ(::listen(listener, 4), 0);
  ASSERT_EQ(::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length), 0);
  HttpClient client(kUserAgent, 1s);
  const auto started = std::chrono::steady_clock::now();
  EXPECT_THROW(client.get("https://127.0.0.1:" + std::to_string(ntohs(address.sin_port)) + "/a"),
               TransportError);
  EXPECT_LT(std::chrono::steady_clock::now() - started, 30s);
  ::close(listener);
}

// Several workers share one client, as the patch run's workers do.
TEST(HttpClientConcurrencyTest, WorkersShareOneClient) {
  TlsTestServer server;
  ScopedEnv trust = server.trustCa();
  std::string body(300000, 'g');
  server.setCannedResponse("/f.bz2", {200, {}, body});
  HttpClient client(kUserAgent, 5s);
  // Counted from four threads at once and compared only after the joins.
  std::atomic<int> good{0};
  std::vector<std::thread> workers;
  for (int w = 0; w < 4; ++w) {
    workers.emplace_back([&] {
      for (int i = 0; i < 5; ++i) {
        std::size_t size = 0;
        client.getStreamed(server.url("/f.bz2"), [&](const char*, std::size_t n) { size += n; });
        // A round counts only if both the streamed size and the HEAD length are right, so four
        // workers with five rounds give 20.
        if (client.head(server.url("/f.bz2")).header("content-length") == "300000" &&
            size == body.size()) {
          ++good;
        }
      }
    });
  }
  for (auto& worker : workers) worker.join();
  EXPECT_EQ(good.load(), 20);
  // Each worker keeps using the connection of the handle it borrowed.
  EXPECT_LE(server.connectionCount(), 4);
}

// Against a mirror that offers HTTP/2, the client speaks HTTP/1.1 unless it is told to offer
// HTTP/2; either way the body is the same and requests in turn share one connection.
TEST(HttpClientProtocolTest, HttpTwoOnlyWhenOffered) {
  test::TempDir site{"fzw-client-h2-"};
  // The different ending makes a body cut short at the tail easy to see.
  const std::string body = std::string(200000, 'h') + "end";
  site.write("mirror/f.bz2", body);
  test::NginxOptions options;
  options.http2 = true;
  test::NginxServer nginx(site.path(), options);
  ScopedEnv trust = nginx.trustCa();
  for (const bool offerHttp2 : {false, true}) {
    SCOPED_TRACE(offerHttp2 ? "HTTP/2 offered" : "HTTP/1.1 only");
    // Both passes share one nginx and its log, so this pass's entries are those from this index
    // on.
    const std::size_t before = nginx.accessLog().size();
    HttpClient client(kUserAgent, 5s, HttpClient::MinimumRate(), offerHttp2);
    std::string received;
    client.getStreamed(nginx.url("/mirror/f.bz2"),
                       [&](const char* data, std::size_t size) { received.append(data, size); });
    EXPECT_EQ(client.head(nginx.url("/mirror/f.bz2")).header("content-length"),
              std::to_string(body.size()));
    EXPECT_EQ(received, body);
    // nginx logs a request once it is finished, which may be after the client has its reply, so
    // the two entries are waited for.
    const auto log = nginx.waitForAccessLog(before + 2);
    ASSERT_EQ(log.size(), before + 2);
    for (std::size_t i = before; i < log.size(); ++i) {
      EXPECT_EQ(log[i].protocol, offerHttp2 ? "HTTP/2.0" : "HTTP/1.1");
      // Compares with the first entry of the same pass, since the other pass has a client and
      // connection of its own.
      EXPECT_EQ(log[i].connection, log[before].connection);
    }
  }
}

}  // namespace
}  // namespace fzw
