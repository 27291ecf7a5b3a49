/*
 * Exercises the scriptable TLS server that other tests rely on, in both of its modes: canned
 * responses by path, and handlers that drive a connection by hand. Clients are chosen by the
 * control needed: fetchUrl for the launcher's own behaviour, curl for reuse and host names,
 * RawTlsClient for exact bytes, and a plain socket for broken peers. Each test then compares what
 * the client saw with what the server recorded. Those records are filled in by server threads, so
 * checks that could run ahead of them wait first.
 */
#include "support/tls_test_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <thread>

#include "net/transport_error.h"
#include "net/url_fetch.h"
#include "raw_tls_client.h"
#include "support/temp_dir.h"

namespace fzw::test {
namespace {

using namespace std::chrono_literals;

struct CurlReply {
  // When no response arrives, `status` stays 0 and `code` tells why.
  CURLcode code = CURLE_OK;
  long status = 0;
  std::string body;
};

size_t collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  return size * count;
}

// One transfer on `handle`, which keeps its connection for the next call as a reused client
// would; `resolve` maps a host name to the server for host-name checks.
CurlReply curlGet(CURL* handle, const std::string& url, const std::filesystem::path& caFile,
                  bool headOnly = false, curl_slist* resolve = nullptr) {
  CurlReply reply;
  curl_easy_setopt(handle, CURLOPT_URL, url.c_str());
  curl_easy_setopt(handle, CURLOPT_CAINFO, caFile.c_str());
  // Options stick to a handle between calls, so this is set both ways: a GET after a HEAD would
  // otherwise still ask for no body.
  curl_easy_setopt(handle, CURLOPT_NOBODY, headOnly ? 1L : 0L);
  curl_easy_setopt(handle, CURLOPT_RESOLVE, resolve);
  curl_easy_setopt(handle, CURLOPT_WRITEFUNCTION, collect);
  // Points into this call's local reply, so it has to be set anew for each transfer.
  curl_easy_setopt(handle, CURLOPT_WRITEDATA, &reply.body);
  curl_easy_setopt(handle, CURLOPT_TIMEOUT, 20L);
  reply.code = curl_easy_perform(handle);
  curl_easy_getinfo(handle, CURLINFO_RESPONSE_CODE, &reply.status);
  return reply;
}

using CurlHandle = std::unique_ptr<CURL, decltype(&curl_easy_cleanup)>;
CurlHandle newCurl() {
  return CurlHandle(curl_easy_init(), curl_easy_cleanup);
}

// Waits for a count that a server thread updates after the client has already seen the result.
bool eventually(const std::function<bool()>& condition) {
  // Polls every 10 ms for at most 10 s, so a passing condition costs little and a failing one
  // still ends.
  for (auto end = std::chrono::steady_clock::now() + 10s; std::chrono::steady_clock::now() < end;
       std::this_thread::sleep_for(10ms)) {
    if (condition()) return true;
  }
  // One last look, in case the condition came true during the final sleep.
  return condition();
}

TEST(TlsTestServer, ServesCannedPathsOverTlsToAClientTrustingItsCa) {
  TlsTestServer server;
  server.setCannedResponse("/hello", {200, {{"Content-Type", "text/plain"}}, "hi there"});
  ScopedEnv trust = server.trustCa();

  // The canned path is "/hello", so the lookup has to ignore the query, while the recorded target
  // below keeps it.
  const FetchResult result = fetchUrl(server.url("/hello?x=1"));
  EXPECT_EQ(result.status, 200);
  EXPECT_EQ(result.body, "hi there");
  EXPECT_EQ(result.contentType, "text/plain");
  EXPECT_EQ(fetchUrl(server.url("/missing")).status, 404);

  const std::vector<RecordedRequest> requests = server.requests();
  // The request answered with 404 is recorded too.
  ASSERT_EQ(requests.size(), 2u);
  EXPECT_EQ(requests[0].method, "GET");
  EXPECT_EQ(requests[0].target, "/hello?x=1");
  EXPECT_EQ(requests[0].header("host"), server.hostPort());
  EXPECT_TRUE(server.handlerErrors().empty());
}

TEST(TlsTestServer, CannedModeAnswersHeadWithoutBodyAndKeepsTheConnectionAlive) {
  TlsTestServer server;
  server.setCannedResponse("/file.bz2", {200, {}, std::string(1000, 'x')});
  CurlHandle curl = newCurl();

  const CurlReply head = curlGet(curl.get(), server.url("/file.bz2"), server.caFile(), true);
  ASSERT_EQ(head.code, CURLE_OK);
  EXPECT_EQ(head.status, 200);
  // Starts at -1 so that a value left unset cannot pass for a length. The HEAD reply must announce
  // the 1000 bytes it does not send.
  curl_off_t length = -1;
  curl_easy_getinfo(curl.get(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
  EXPECT_EQ(length, 1000);
  const CurlReply get = curlGet(curl.get(), server.url("/file.bz2"), server.caFile());
  ASSERT_EQ(get.code, CURLE_OK);
  EXPECT_EQ(get.body.size(), 1000u);

  // Both transfers used one handle, so a count of 1 shows that the HEAD reply left the connection
  // usable.
  EXPECT_EQ(server.connectionCount(), 1);
  ASSERT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(server.requests()[0].method, "HEAD");
}

TEST(TlsTestServer, VerificationPassesOnlyForItsNamesAndItsOwnCa) {
  TlsTestServer server;
  server.setCannedResponse("/", {200, {}, "ok"});
  TempDir folder;
  const auto otherCa =
      folder.write("other-ca.pem", devcert::makeServerCredentials({"127.0.0.1"}).caCertificatePem);
  const std::string port = std::to_string(server.port());
  struct Case {
    std::string url;
    std::filesystem::path ca;
    CURLcode expected;
  };
  const Case cases[] = {
      {"https://127.0.0.1:" + port + "/", server.caFile(), CURLE_OK},
      {"https://localhost:" + port + "/", server.caFile(), CURLE_OK},
      {"https://wrong.example:" + port + "/", server.caFile(), CURLE_PEER_FAILED_VERIFICATION},
      {"https://127.0.0.1:" + port + "/", otherCa, CURLE_PEER_FAILED_VERIFICATION},
  };
  std::string localhostEntry = "localhost:" + port + ":127.0.0.1";
  std::string wrongEntry = "wrong.example:" + port + ":127.0.0.1";
  curl_slist* resolve = curl_slist_append(nullptr, localhostEntry.c_str());
  resolve = curl_slist_append(resolve, wrongEntry.c_str());
  for (const Case& c : cases) {
    // A new handle for each case forces a new handshake; a reused connection would skip the
    // verification under test.
    CurlHandle curl = newCurl();
    EXPECT_EQ(curlGet(curl.get(), c.url, c.ca, false, resolve).code, c.expected)
        << c.url << " trusting " << c.ca;
  }
  // The handles only borrow the list, so it is freed after the last transfer that uses it.
  curl_slist_free_all(resolve);

  // The launcher's own fetch refuses a server whose CA it does not trust.
  ScopedEnv trustOther("SSL_CERT_FILE", otherCa.c_str());
  EXPECT_THROW(fetchUrl(server.url("/")), TransportError);

  // An unknown CA breaks the handshake itself; libcurl checks the name after the handshake and
  // then hangs up without a request.
  EXPECT_TRUE(eventually([&] { return server.failedHandshakeCount() == 2; }))
      << server.failedHandshakeCount();
  // Only the two cases expecting CURLE_OK got as far as sending a request.
  EXPECT_EQ(server.requests().size(), 2u);
}

TEST(TlsTestServer, QueuedHandlersScriptConnectionsInOrderAndFailedHandshakesTakeNone) {
  // The fallback for connections that find the queue empty, here the one for "/c".
  TlsTestServer server([](TlsTestConnection& c) {
    if (c.readRequest()) c.sendResponse(200, {}, "default");
  });
  server.queueHandler([](TlsTestConnection& c) {
    if (c.readRequest()) c.sendResponse(503, {}, "first");
  });
  server.queueHandler([](TlsTestConnection& c) {
    if (!c.readRequest()) return;
    c.close();  // no reply at all
  });

  {  // a client that distrusts the server uses up no handler
    // The inner scope ends this distrust before the trust for the server's own CA is set up.
    TempDir folder;
    const auto otherCa =
        folder.write("other.pem", devcert::makeServerCredentials({"127.0.0.1"}).caCertificatePem);
    ScopedEnv trustOther("SSL_CERT_FILE", otherCa.c_str());
    EXPECT_THROW(fetchUrl(server.url("/")), TransportError);
  }
  ScopedEnv trust = server.trustCa();
  const FetchResult first = fetchUrl(server.url("/a"));
  EXPECT_EQ(first.status, 503);
  EXPECT_EQ(first.body, "first");
  EXPECT_THROW(fetchUrl(server.url("/b")), TransportError);  // closed without a reply
  EXPECT_EQ(fetchUrl(server.url("/c")).body, "default");

  const std::vector<RecordedRequest> requests = server.requests();
  // "/b" counts although it got no reply, since its handler had read the request before closing.
  ASSERT_EQ(requests.size(), 3u);
  EXPECT_EQ(requests[1].target, "/b");
  // One refused handshake plus "/a", "/b" and "/c": the count includes connections that never
  // reached a handler.
  EXPECT_EQ(server.connectionCount(), 4);
}

TEST(TlsTestServer, RecordsExactBytesOfPipelinedRequestsOnOneConnection) {
  const std::string post =
      "POST /login?step=1 HTTP/1.1\r\nHost: 127.0.0.1\r\nX-Mixed-CASE:  spaced value \r\n"
      "Content-type: application/x-www-form-urlencoded\r\nContent-Length: 11\r\n\r\nuser=a&pw=b";
  const std::string get = "GET /next HTTP/1.1\r\nhost: 127.0.0.1\r\n\r\n";
  TlsTestServer server([](TlsTestConnection& c) {
    // Serves requests until none completes within 2 s, then returns and so ends the connection.
    while (std::optional<RecordedRequest> request = c.readRequest(2s)) {
      c.sendResponse(200, {{"X-Seen", request->target}}, request->body);
    }
  });
  RawTlsClient client(server.port(), server.caFile());
  client.send(post + get);  // both in one write: the second must stay buffered, not be lost

  // The server adds Content-Length itself after the handler's headers: 11 for the echoed
  // "user=a&pw=b", 0 for the GET without a body.
  const std::string firstReply =
      "HTTP/1.1 200 OK\r\nX-Seen: /login?step=1\r\nContent-Length: 11\r\n\r\nuser=a&pw=b";
  const std::string secondReply = "HTTP/1.1 200 OK\r\nX-Seen: /next\r\nContent-Length: 0\r\n\r\n";
  // Reading the exact total avoids waiting for the close, which comes only after the handler's 2 s
  // of silence.
  EXPECT_EQ(client.readExactly(firstReply.size() + secondReply.size()), firstReply + secondReply);

  ASSERT_TRUE(server.waitForRequests(2));
  const std::vector<RecordedRequest> requests = server.requests();
  EXPECT_EQ(requests[0].raw, post);
  EXPECT_EQ(requests[1].raw, get);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path(), "/login");
  EXPECT_EQ(requests[0].body, "user=a&pw=b");
  // Names keep their case and order, while the blanks around "spaced value" are trimmed; `raw`
  // above still holds them.
  const HeaderList expectedHeaders = {{"Host", "127.0.0.1"},
                                      {"X-Mixed-CASE", "spaced value"},
                                      {"Content-type", "application/x-www-form-urlencoded"},
                                      {"Content-Length", "11"}};
  EXPECT_EQ(requests[0].headers, expectedHeaders);
  EXPECT_EQ(requests[1].headers, (HeaderList{{"host", "127.0.0.1"}}));
}

TEST(TlsTestServer, ReadRequestTimesOutCleanlyOnAnUnfinishedRequest) {
  // Starts true, so the check below fails if the handler never ran. The handler stores its result
  // before sending "late", so the client reads it afterwards.
  std::atomic<bool> gotRequest{true};
  TlsTestServer server([&](TlsTestConnection& c) {
    gotRequest = c.readRequest(300ms).has_value();
    c.send("late");  // the connection still works after the time-out
  });
  RawTlsClient client(server.port(), server.caFile());
  // Promises 10 body bytes and sends 3, so the request can never complete and must not be
  // recorded.
  client.send("POST / HTTP/1.1\r\nContent-Length: 10\r\n\r\nabc");
  EXPECT_EQ(client.readToEnd(), "late");
  EXPECT_FALSE(gotRequest);
  EXPECT_TRUE(server.requests().empty());
}

// Opens a TCP connection without any TLS. The caller owns the returned descriptor and has to close
// it.
int connectPlain(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  EXPECT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  return fd;
}

TEST(TlsTestServer, SurvivesMisbehavingClientsAndStopsWhileHandlersWait) {
  // Declared before the server because its handlers hold references to both counters.
  std::atomic<int> stalling{0};
  std::atomic<int> stallsCutShort{0};
  auto server = std::make_unique<TlsTestServer>();
  server->setCannedResponse("/", {200, {}, "still here"});

  ::close(connectPlain(server->port()));  // connects and leaves at once
  // Kept open across the fetch below, which must succeed while this client still occupies a
  // connection.
  const int plaintext = connectPlain(server->port());
  const std::string http = "GET / HTTP/1.1\r\nHost: x\r\n\r\n";  // plain HTTP on a TLS port
  EXPECT_EQ(::write(plaintext, http.data(), http.size()), ssize_t(http.size()));
  {
    RawTlsClient halfRequest(server->port(), server->caFile());
    halfRequest.send("GET / HTTP/1.1\r\nHo");
  }  // disconnects in the middle of the request
  ScopedEnv trust = server->trustCa();
  EXPECT_EQ(fetchUrl(server->url("/")).body, "still here");
  ::close(plaintext);

  // Handlers stalling for minutes and a client waiting on one must not hold up the destructor.
  server->setHandler([&](TlsTestConnection& c) {
    ++stalling;
    // stall() returns false when it is interrupted before its time is up.
    if (!c.stall(120s)) ++stallsCutShort;
  });
  std::thread waitingClient([&] {
    FetchOptions options;
    options.timeout = 60s;
    EXPECT_THROW(fetchUrl(server->url("/"), options), TransportError);
  });
  RawTlsClient idle(server->port(), server->caFile());
  // One handler for the waiting client and one for the idle connection, which needs only a
  // handshake. Waiting for both also ensures that the thread is done reading `server` before it is
  // reset.
  ASSERT_TRUE(eventually([&] { return stalling == 2; }));
  const auto start = std::chrono::steady_clock::now();
  server.reset();
  // Far below the 120 s stalls and the 60 s client time-out, so neither running out could make
  // this pass.
  EXPECT_LT(std::chrono::steady_clock::now() - start, 30s);
  waitingClient.join();
  EXPECT_EQ(stallsCutShort, 2);
}

TEST(TlsTestServer, RefusesConnectionsWhileNotListeningAndResumesOnTheSamePort) {
  TlsTestServer server;
  server.setCannedResponse("/", {200, {}, "up"});
  ScopedEnv trust = server.trustCa();
  const int port = server.port();

  server.refuseConnections();
  // Written out instead of EXPECT_THROW to look at the message; "onnect" matches both "Connect"
  // and "connect".
  try {
    fetchUrl(server.url("/"));
    ADD_FAILURE() << "a refused connection must fail";
  } catch (const TransportError& error) {
    EXPECT_NE(std::string(error.what()).find("onnect"), std::string::npos) << error.what();
  }
  // The refusal happens below the server's own accounting, so nothing is counted.
  EXPECT_EQ(server.connectionCount(), 0);

  server.acceptConnections();
  EXPECT_EQ(server.port(), port);
  EXPECT_EQ(fetchUrl(server.url("/")).body, "up");
  EXPECT_EQ(server.connectionCount(), 1);
}

}  // namespace
}  // namespace fzw::test
