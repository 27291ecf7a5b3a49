#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "integration/patcher/content_tree.h"
#include "integration/patcher/log_capture.h"
#include "net/http_client.h"
#include "net/transport_error.h"
#include "support/nginx_server.h"
#include "support/temp_dir.h"
#include "support/tls_test_server.h"

namespace fzw::test {

// One real nginx mirror serving a content tree, plus a TLS test server for faults, both
// trusted through one CA bundle; a game folder; and the log, captured.
class MirrorFixture {
 public:
  explicit MirrorFixture(NginxOptions options = NginxOptions())
      : tree_(content_.path()),
        nginx_(content_.path(), std::move(options)),
        bundle_(writeBundle()),
        trust_("SSL_CERT_FILE", bundle_.c_str()) {
    // A second address for the same files, to tell two working mirrors apart in the log.
    std::filesystem::create_directory_symlink(content_ / "mirror", content_ / "mirror2");
  }

  // Adds the CA of another test server to the trusted bundle.
  void trust(const TlsTestServer& server) {
    writeFile(bundle_, readFile(bundle_) + "\n" + readFile(server.caFile()));
  }

  // Whether a log record, at any level, holds `text` in its message or its trace.
  bool logMentions(const std::string& text) const { return log_.mentions(text); }

  std::string mirror() const { return nginx_.url("/mirror/"); }
  std::string secondMirror() const { return nginx_.url("/mirror2/"); }
  std::string faultyMirror() const { return faulty_.url("/mirror/"); }

  // The targets nginx was asked for with `method`, in order. nginx logs a request just after
  // its reply, so a marker request of our own is sent last and awaited in the log: its one
  // worker has logged every earlier request by the time it takes up the marker's.
  std::vector<std::string> nginxRequests(const std::string& method) {
    const std::string marker = "/fzw-log-marker-" + std::to_string(++markers_);
    try {
      HttpClient("fzw-test").get(nginx_.url(marker));
    } catch (const TransportError&) {
      ADD_FAILURE() << "the log marker request failed";
    }
    auto entries = nginx_.accessLog();
    const auto hasMarker = [&marker](const std::vector<AccessLogEntry>& log) {
      return std::any_of(log.begin(), log.end(),
                         [&marker](const AccessLogEntry& entry) { return entry.uri == marker; });
    };
    for (const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
         !hasMarker(entries) && std::chrono::steady_clock::now() < end;
         entries = nginx_.accessLog()) {
      std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    EXPECT_TRUE(hasMarker(entries)) << "nginx never logged the marker request";
    std::vector<std::string> uris;
    for (const auto& entry : entries) {
      if (entry.method == method && entry.uri.rfind("/fzw-log-marker-", 0) != 0) {
        uris.push_back(entry.uri);
      }
    }
    return uris;
  }

 protected:
  TempDir content_{"fzw-content-"};
  ContentTree tree_;
  NginxServer nginx_;
  TlsTestServer faulty_;
  TempDir game_{"fzw-game-"};

 private:
  std::filesystem::path writeBundle() {
    const auto path = bundleDir_ / "ca-bundle.pem";
    writeFile(path, readFile(nginx_.caFile()) + "\n" + readFile(faulty_.caFile()));
    return path;
  }

  TempDir bundleDir_{"fzw-ca-"};
  int markers_ = 0;
  std::filesystem::path bundle_;
  ScopedEnv trust_;

 protected:
  LogCapture log_;
};

}  // namespace fzw::test
