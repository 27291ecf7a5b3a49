/*
 * Checks the nginx test server from the client's side: what it serves over TLS, what its access
 * log records, whom it lets connect, and what stopping it leaves behind. The fixture starts a new
 * server over a small content folder for each test. Requests go through fetchUrl, with trust
 * supplied by an environment variable held in scope, or through a bare curl handle where
 * connection reuse matters.
 */
#include "support/nginx_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <memory>

#include "net/transport_error.h"
#include "net/url_fetch.h"
#include "support/temp_dir.h"

namespace fzw::test {
namespace {

size_t collect(char* data, size_t size, size_t count, void* target) {
  static_cast<std::string*>(target)->append(data, size * count);
  // Any other count than the one offered would make libcurl abort the transfer.
  return size * count;
}

class NginxServerTest : public ::testing::Test {
 protected:
  void SetUp() override {
    content_.write("game/data.bin", std::string(300000, 'd'));
    content_.write("index.txt", "hello mirror\n");
    nginx_ = std::make_unique<NginxServer>(content_.path());
  }

  // Declared before the server so that it is destroyed after it: the folder exists for as long as
  // nginx serves from it.
  TempDir content_;
  std::unique_ptr<NginxServer> nginx_;
};

TEST_F(NginxServerTest, ServesTheFolderOverTlsAndLogsEveryRequest) {
  ScopedEnv trust = nginx_->trustCa();
  const FetchResult file = fetchUrl(nginx_->url("/game/data.bin?v=2"));
  EXPECT_EQ(file.status, 200);
  EXPECT_EQ(file.body, content_.read("game/data.bin"));
  EXPECT_EQ(fetchUrl(nginx_->url("index.txt")).contentType, "text/plain");
  EXPECT_EQ(fetchUrl(nginx_->url("/absent")).status, 404);

  const std::vector<AccessLogEntry> log = nginx_->waitForAccessLog(3);
  ASSERT_EQ(log.size(), 3u);
  EXPECT_EQ(log[0].method, "GET");
  EXPECT_EQ(log[0].uri, "/game/data.bin?v=2");
  EXPECT_EQ(log[0].status, 200);
  EXPECT_EQ(log[0].bodyBytesSent, 300000u);
  // "hello mirror" is 12 bytes and the newline makes 13.
  EXPECT_EQ(log[1].bodyBytesSent, 13u);
  EXPECT_EQ(log[2].status, 404);
}

TEST_F(NginxServerTest, KeepsConnectionsAliveAcrossRequestsOfOneClient) {
  std::unique_ptr<CURL, decltype(&curl_easy_cleanup)> curl(curl_easy_init(), curl_easy_cleanup);
  std::string body;
  curl_easy_setopt(curl.get(), CURLOPT_CAINFO, nginx_->caFile().c_str());
  // HTTP/1.1 is pinned so that reuse means keep-alive with one request after another.
  curl_easy_setopt(curl.get(), CURLOPT_HTTP_VERSION, CURL_HTTP_VERSION_1_1);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEFUNCTION, collect);
  curl_easy_setopt(curl.get(), CURLOPT_WRITEDATA, &body);
  const std::string url = nginx_->url("/game/data.bin");
  curl_easy_setopt(curl.get(), CURLOPT_URL, url.c_str());
  curl_easy_setopt(curl.get(), CURLOPT_NOBODY, 1L);
  ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
  // Also undoes CURLOPT_NOBODY, so the same handle now sends a GET over the connection the HEAD
  // left open.
  curl_easy_setopt(curl.get(), CURLOPT_HTTPGET, 1L);
  ASSERT_EQ(curl_easy_perform(curl.get()), CURLE_OK);
  EXPECT_EQ(body.size(), 300000u);

  const std::vector<AccessLogEntry> log = nginx_->waitForAccessLog(2);
  ASSERT_EQ(log.size(), 2u);
  EXPECT_EQ(log[0].method, "HEAD");
  EXPECT_EQ(log[0].bodyBytesSent, 0u);
  EXPECT_EQ(log[1].method, "GET");
  EXPECT_EQ(log[1].connection, log[0].connection);
  EXPECT_EQ(log[0].connectionRequests, 1);
  EXPECT_EQ(log[1].connectionRequests, 2);
}

TEST_F(NginxServerTest, ClientTrustingAnotherCaIsRefused) {
  TempDir folder;
  // These credentials cover the same address, so the name would match and only the issuing CA
  // differs.
  const auto otherCa =
      folder.write("other.pem", devcert::makeServerCredentials({"127.0.0.1"}).caCertificatePem);
  ScopedEnv trustOther("SSL_CERT_FILE", otherCa.c_str());
  EXPECT_THROW(fetchUrl(nginx_->url("/index.txt")), TransportError);
}

TEST_F(NginxServerTest, StopLeavesThePortClosedAndSecondServersGetTheirOwnPort) {
  // With trust in place, the failed fetch after stop() cannot be blamed on the certificate.
  ScopedEnv trust = nginx_->trustCa();
  NginxServer second(content_.path());
  EXPECT_NE(second.port(), nginx_->port());
  EXPECT_NE(readFile(second.caFile()), readFile(nginx_->caFile()));

  nginx_->stop();
  EXPECT_FALSE(nginx_->running());
  // A worker left behind would still hold the listening socket and answer.
  EXPECT_THROW(fetchUrl(nginx_->url("/index.txt")), TransportError);
  // A repeated stop must do no harm.
  nginx_->stop();
}

}  // namespace
}  // namespace fzw::test
