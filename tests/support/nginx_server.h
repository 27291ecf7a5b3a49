#pragma once

#include <sys/types.h>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "dev_certificates.h"
#include "support/temp_dir.h"

namespace fzw::test {

// One line of the access log of an NginxServer.
struct AccessLogEntry {
  std::string method;
  std::string uri;  // the request target as sent, query included
  int status = 0;
  std::uint64_t bodyBytesSent = 0;
  std::uint64_t connection = 0;  // serial number of the connection the request came on
  int connectionRequests = 0;    // position of the request on that connection, from 1
  std::string protocol;          // "HTTP/1.1", "HTTP/2.0"
};

struct NginxOptions {
  int workerProcesses = 1;
  // Offer HTTP/2 through ALPN besides HTTP/1.1.
  bool http2 = false;
  // Requests nginx serves on one connection (HTTP/1.1) or as streams of one connection
  // (HTTP/2) before it closes it.
  int keepaliveRequests = 100000;
  // More directives for the server block, such as locations that answer in a special way.
  std::string serverDirectives;
};

// A real nginx serving `root` over HTTPS on 127.0.0.1 with a free port, with a CA of its own
// made at start, as a mirror that the patch run talks to. Everything it writes (configuration,
// pid file, logs, temporary files) stays in a temporary folder; it runs in the foreground as a
// child of the test and is stopped for sure when the object goes. nginx is also killed when the
// thread that started it ends (so that a crashed test leaves no server behind): make it on the
// test's main thread or one that outlives it.
class NginxServer {
 public:
  explicit NginxServer(std::filesystem::path root, int workerProcesses = 1);
  NginxServer(std::filesystem::path root, NginxOptions options);
  ~NginxServer();
  NginxServer(const NginxServer&) = delete;
  NginxServer& operator=(const NginxServer&) = delete;

  int port() const { return port_; }
  std::string hostPort() const;                          // "127.0.0.1:<port>"
  std::string url(const std::string& path = "/") const;  // "https://127.0.0.1:<port>/..."
  const std::filesystem::path& root() const { return root_; }
  const std::filesystem::path& caFile() const { return caFile_; }
  // Sets SSL_CERT_FILE to caFile() for the lifetime of the returned object.
  ScopedEnv trustCa() const;

  // Every request logged so far, in the order nginx finished them.
  std::vector<AccessLogEntry> accessLog() const;
  // nginx logs a request just after sending the reply, so a client can be a moment ahead of
  // the log: waits until at least `count` entries are there (returns what there is on time-out).
  std::vector<AccessLogEntry> waitForAccessLog(
      std::size_t count, std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  std::string errorLog() const;

  // Stops nginx (fast shutdown, then SIGKILL to its whole process group). Idempotent; after it,
  // connections to port() are refused.
  void stop();
  bool running() const { return pid_ > 0; }

  // Parses access log text; incomplete or malformed lines are skipped.
  static std::vector<AccessLogEntry> parseAccessLog(const std::string& text);

 private:
  std::string configuration(int port) const;
  // Starts nginx on `port`; false when the port was taken meanwhile (throws on other failures).
  bool startOn(int port);
  bool waitUntilListening(pid_t pid);

  TempDir prefix_;
  std::filesystem::path root_;
  NginxOptions options_;
  devcert::ServerCredentials credentials_;
  std::filesystem::path caFile_;
  int port_ = 0;
  pid_t pid_ = -1;
};

}  // namespace fzw::test
