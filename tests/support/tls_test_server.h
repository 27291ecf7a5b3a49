#pragma once

#include <openssl/ssl.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <filesystem>
#include <functional>
#include <list>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "dev_certificates.h"
#include "support/recorded_request.h"
#include "support/temp_dir.h"
#include "support/tls_test_connection.h"

namespace fzw::test {

// A reply of the canned mode.
struct CannedResponse {
  int status = 200;
  HeaderList headers;
  std::string body;
};

// An HTTPS server on 127.0.0.1 with a free port and a CA of its own, made at start. A test
// either scripts each connection with a handler or lets the canned mode answer by path. Every
// request read is recorded. The destructor stops the accept loop, wakes every handler that waits
// on the connection and joins all threads; clients that disconnect or fail the handshake never
// disturb it. Writing to a peer that is gone must not kill the test, so SIGPIPE is ignored in
// the process once a server exists.
class TlsTestServer {
 public:
  using Handler = std::function<void(TlsTestConnection&)>;

  // Canned mode: answers every request by path (see setCannedResponse), keeping connections
  // alive as long as the client does.
  TlsTestServer();
  // Every connection goes to `handler` unless a queued handler is waiting.
  explicit TlsTestServer(Handler handler);
  ~TlsTestServer();
  TlsTestServer(const TlsTestServer&) = delete;
  TlsTestServer& operator=(const TlsTestServer&) = delete;

  int port() const { return port_; }
  std::string hostPort() const;                          // "127.0.0.1:<port>"
  std::string url(const std::string& path = "/") const;  // "https://127.0.0.1:<port>/..."
  // The CA certificate (PEM) that signed the server's certificate.
  const std::filesystem::path& caFile() const { return caFile_; }
  const devcert::ServerCredentials& credentials() const { return credentials_; }
  // Sets SSL_CERT_FILE to caFile() for the lifetime of the returned object.
  ScopedEnv trustCa() const;

  // Handlers: each new connection takes the oldest queued handler, or the default handler when
  // the queue is empty.
  void setHandler(Handler handler);
  void queueHandler(Handler handler);
  // The answer of the canned mode for a target (matched with its query first, then by path);
  // other targets get a 404. HEAD requests get the head without the body.
  void setCannedResponse(const std::string& target, CannedResponse response);
  // The handler of the canned mode, for a scripted handler that wants to fall back on it.
  void serveCanned(TlsTestConnection& connection);

  // Closes the listening socket, so that new connections are refused, and opens it again on the
  // same port.
  void refuseConnections();
  void acceptConnections();

  std::vector<RecordedRequest> requests() const;
  // Waits until at least `count` requests have been recorded; false on time-out.
  bool waitForRequests(std::size_t count,
                       std::chrono::milliseconds timeout = std::chrono::seconds(10)) const;
  int connectionCount() const { return connectionCount_.load(); }  // TCP connections accepted
  int failedHandshakeCount() const { return failedHandshakes_.load(); }
  // Failures thrown by handlers (what() texts); a test may assert that there were none.
  std::vector<std::string> handlerErrors() const;

 private:
  struct Worker {
    std::thread thread;
    std::shared_ptr<std::atomic<bool>> finished;
  };

  void setUpTls();
  static int openListeningSocket(int port, int* boundPort);  // throws std::runtime_error
  void acceptLoop();
  void applyListeningWish();
  void acceptOne();
  void serveConnection(int socketFd, int index);
  Handler takeHandler();
  void record(const RecordedRequest& request);
  void reapFinishedWorkers();

  TempDir folder_;
  devcert::ServerCredentials credentials_;
  std::filesystem::path caFile_;
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_{nullptr, SSL_CTX_free};
  int stopPipe_[2] = {-1, -1};     // the read end becomes readable once the server stops
  int controlPipe_[2] = {-1, -1};  // wakes the accept loop to open or close the listening socket
  int port_ = 0;
  int listenFd_ = -1;  // owned by the accept loop once it runs

  mutable std::mutex mutex_;
  mutable std::condition_variable requestArrived_;
  std::condition_variable listeningChanged_;
  bool wantListening_ = true;
  bool listening_ = true;
  std::string listenError_;
  Handler defaultHandler_;
  std::deque<Handler> queuedHandlers_;
  std::map<std::string, CannedResponse> canned_;
  std::vector<RecordedRequest> requests_;
  std::vector<std::string> handlerErrors_;
  std::list<Worker> workers_;

  std::atomic<int> connectionCount_{0};
  std::atomic<int> failedHandshakes_{0};
  std::thread acceptThread_;
};

}  // namespace fzw::test
