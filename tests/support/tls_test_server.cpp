#include "support/tls_test_server.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <csignal>
#include <stdexcept>

namespace fzw::test {

namespace {

constexpr auto handshakeLimit = std::chrono::seconds(10);
constexpr auto cannedIdleLimit = std::chrono::seconds(30);

// Writing to a socket whose peer has gone raises SIGPIPE, which would end the whole test process.
// Once ignored, the write fails with an error that send can report. The setting holds for the
// entire process.
void ignoreSigpipeOnce() {
  static std::once_flag once;
  std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

[[noreturn]] void failTls(const std::string& what) {
  char text[256] = "";
  // Takes the oldest error in this thread's queue; the rest are cleared so they cannot colour a
  // later call.
  ERR_error_string_n(ERR_get_error(), text, sizeof text);
  ERR_clear_error();
  throw std::runtime_error("test server: " + what + ": " + text);
}

void makePipe(int fds[2]) {
  // Non-blocking, so that draining an empty pipe returns at once and does not hang the accept
  // thread.
  if (::pipe2(fds, O_CLOEXEC | O_NONBLOCK) != 0) {
    throw std::runtime_error("test server: cannot create a pipe");
  }
}

void closeFd(int& fd) {
  if (fd >= 0) ::close(fd);
  // poll skips a negative descriptor, so the accept loop can keep the listening socket in its list
  // while connections are refused.
  fd = -1;
}

bool isConnectionClose(const RecordedRequest& request) {
  std::string value = request.header("Connection").value_or("");
  std::transform(value.begin(), value.end(), value.begin(),
                 [](unsigned char c) { return std::tolower(c); });
  return value == "close";
}

}  // namespace

TlsTestServer::TlsTestServer() : TlsTestServer(Handler{}) {}

TlsTestServer::TlsTestServer(Handler handler)
    : folder_("fzw-tls-server-"),
      credentials_(devcert::makeServerCredentials({"localhost", "127.0.0.1", "::1"})),
      caFile_(folder_.write("ca.pem", credentials_.caCertificatePem)),
      defaultHandler_(std::move(handler)) {
  if (!defaultHandler_) defaultHandler_ = [this](TlsTestConnection& c) { serveCanned(c); };
  ignoreSigpipeOnce();
  setUpTls();
  makePipe(stopPipe_);
  makePipe(controlPipe_);
  listenFd_ = openListeningSocket(0, &port_);
  // Started last, because the loop and its workers use the pipes, the socket and the TLS context
  // set up above.
  acceptThread_ = std::thread([this] { acceptLoop(); });
}

TlsTestServer::~TlsTestServer() {
  const char stop = 's';
  [[maybe_unused]] ssize_t written = ::write(stopPipe_[1], &stop, 1);
  // The accept thread goes first, since it adds workers and joins finished ones. After that the
  // list no longer changes and the remaining threads can be joined.
  if (acceptThread_.joinable()) acceptThread_.join();
  for (Worker& worker : workers_) worker.thread.join();
  // Descriptors are closed only now, because workers poll stopPipe_[0] until they end.
  closeFd(listenFd_);
  closeFd(stopPipe_[0]);
  closeFd(stopPipe_[1]);
  closeFd(controlPipe_[0]);
  closeFd(controlPipe_[1]);
}

void TlsTestServer::setUpTls() {
  context_.reset(SSL_CTX_new(TLS_server_method()));
  if (!context_) failTls("SSL_CTX_new");
  SSL_CTX_set_min_proto_version(context_.get(), TLS1_2_VERSION);
  // With partial writes SSL_write may return after part of the data, which send counts as
  // progress. The second mode lets a retry pass the same bytes from another address.
  SSL_CTX_set_mode(context_.get(),
                   SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
  std::unique_ptr<BIO, decltype(&BIO_free)> certBio(
      BIO_new_mem_buf(credentials_.serverCertificatePem.data(),
                      static_cast<int>(credentials_.serverCertificatePem.size())),
      BIO_free);
  std::unique_ptr<X509, decltype(&X509_free)> cert(
      PEM_read_bio_X509(certBio.get(), nullptr, nullptr, nullptr), X509_free);
  std::unique_ptr<BIO, decltype(&BIO_free)> keyBio(
      BIO_new_mem_buf(credentials_.serverKeyPem.data(),
                      static_cast<int>(credentials_.serverKeyPem.size())),
      BIO_free);
  std::unique_ptr<EVP_PKEY, decltype(&EVP_PKEY_free)> key(
      PEM_read_bio_PrivateKey(keyBio.get(), nullptr, nullptr, nullptr), EVP_PKEY_free);
  if (!cert || !key) failTls("reading the server credentials");
  // The context takes its own references, so cert and key may be released when this function
  // returns.
  if (SSL_CTX_use_certificate(context_.get(), cert.get()) != 1 ||
      SSL_CTX_use_PrivateKey(context_.get(), key.get()) != 1) {
    failTls("loading the server credentials");
  }
}

int TlsTestServer::openListeningSocket(int port, int* boundPort) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
  if (fd < 0) throw std::runtime_error("test server: cannot create a socket");
  // Lets acceptConnections bind the same port again while earlier connections are still in
  // TIME_WAIT.
  const int on = 1;
  ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(fd, 128) != 0) {
    ::close(fd);
    throw std::runtime_error("test server: cannot listen on 127.0.0.1:" + std::to_string(port));
  }
  // For port 0 the system picks a free port, and getsockname tells which one.
  socklen_t length = sizeof address;
  ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
  if (boundPort) *boundPort = ntohs(address.sin_port);
  return fd;
}

std::string TlsTestServer::hostPort() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::string TlsTestServer::url(const std::string& path) const {
  return "https://" + hostPort() + (path.empty() || path.front() != '/' ? "/" : "") + path;
}

ScopedEnv TlsTestServer::trustCa() const {
  // OpenSSL takes its default CA file from this variable, so clients that load the default paths
  // accept the server's certificate. The caller must keep the returned object for as long as that
  // is needed.
  return ScopedEnv("SSL_CERT_FILE", caFile_.c_str());
}

void TlsTestServer::setHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Connections already running keep the handler they took; the new one applies from the next
  // takeHandler.
  defaultHandler_ = std::move(handler);
}

void TlsTestServer::queueHandler(Handler handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  queuedHandlers_.push_back(std::move(handler));
}

void TlsTestServer::setCannedResponse(const std::string& target, CannedResponse response) {
  std::lock_guard<std::mutex> lock(mutex_);
  canned_[target] = std::move(response);
}

void TlsTestServer::serveCanned(TlsTestConnection& connection) {
  while (std::optional<RecordedRequest> request = connection.readRequest(cannedIdleLimit)) {
    CannedResponse response{404, {{"Content-Type", "text/plain"}}, "not found\n"};
    {
      std::lock_guard<std::mutex> lock(mutex_);
      // The exact target wins, query included, and the path alone comes second: with a reply set
      // for "/a" only, "/a?x=1" gets it too.
      auto found = canned_.find(request->target);
      if (found == canned_.end()) found = canned_.find(request->path());
      // Copied, so that the lock is free while sending and a slow peer does not hold up other
      // connections.
      if (found != canned_.end()) response = found->second;
    }
    HeaderList headers = response.headers;
    // Set from the full body before HEAD drops it; sendResponse would otherwise announce 0 for a
    // HEAD reply.
    if (!findHeader(headers, "Content-Length"))
      headers.emplace_back("Content-Length", std::to_string(response.body.size()));
    const bool headOnly = request->method == "HEAD";
    if (!connection.sendResponse(response.status, headers, headOnly ? "" : response.body) ||
        isConnectionClose(*request)) {
      break;
    }
  }
}

void TlsTestServer::refuseConnections() {
  std::unique_lock<std::mutex> lock(mutex_);
  // The accept thread alone closes the socket, so this notes the wish, wakes that thread through
  // the pipe and waits, which releases the mutex. On return the socket is closed and new attempts
  // are refused.
  wantListening_ = false;
  const char wake = 'c';
  [[maybe_unused]] ssize_t written = ::write(controlPipe_[1], &wake, 1);
  listeningChanged_.wait(lock, [this] { return !listening_; });
}

void TlsTestServer::acceptConnections() {
  std::unique_lock<std::mutex> lock(mutex_);
  wantListening_ = true;
  // An old failure left here would end the wait below at once.
  listenError_.clear();
  const char wake = 'c';
  [[maybe_unused]] ssize_t written = ::write(controlPipe_[1], &wake, 1);
  listeningChanged_.wait(lock, [this] { return listening_ || !listenError_.empty(); });
  if (!listening_) throw std::runtime_error(listenError_);
}

void TlsTestServer::applyListeningWish() {
  char drain[64];
  // Drained before the wish is read: a change made later writes a byte of its own and so brings
  // another round. Several waiting bytes are settled by one pass.
  while (::read(controlPipe_[0], drain, sizeof drain) > 0) {
  }
  std::lock_guard<std::mutex> lock(mutex_);
  if (wantListening_ && listenFd_ < 0) {
    try {
      // The same port again, so addresses handed out earlier stay valid.
      listenFd_ = openListeningSocket(port_, nullptr);
    } catch (const std::exception& error) {
      // An exception must not leave the accept thread, as that would end the process. The text
      // goes to acceptConnections, which throws it in the caller's thread.
      listenError_ = error.what();
    }
  } else if (!wantListening_) {
    closeFd(listenFd_);
  }
  listening_ = listenFd_ >= 0;
  listeningChanged_.notify_all();
}

void TlsTestServer::acceptLoop() {
  for (;;) {
    pollfd fds[3] = {
        {stopPipe_[0], POLLIN, 0}, {controlPipe_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    // The limit of one second gives reapFinishedWorkers a turn even when nothing arrives.
    if (::poll(fds, 3, 1000) < 0 && errno != EINTR) break;
    if (fds[0].revents != 0) break;
    if (fds[1].revents != 0) applyListeningWish();
    // applyListeningWish may just have closed the socket, so the poll result counts only if it is
    // still open.
    if (listenFd_ >= 0 && fds[2].revents != 0) acceptOne();
    reapFinishedWorkers();
  }
}

void TlsTestServer::acceptOne() {
  const int socketFd = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
  // The peer can be gone between poll and accept; the non-blocking socket then returns an error
  // and the loop goes on.
  if (socketFd < 0) return;
  // Scripts send replies in pieces; without this, Nagle's algorithm and delayed ACKs hold
  // small pieces back for tens of milliseconds.
  const int on = 1;
  ::setsockopt(socketFd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  const int index = ++connectionCount_;
  // Shared by the thread and its list entry. The thread sets it as its last step, so joining a
  // worker marked finished hardly waits.
  auto finished = std::make_shared<std::atomic<bool>>(false);
  workers_.push_back(Worker{std::thread([this, socketFd, index, finished] {
                              serveConnection(socketFd, index);
                              finished->store(true);
                            }),
                            finished});
}

void TlsTestServer::serveConnection(int socketFd, int index) {
  SSL* ssl = SSL_new(context_.get());
  if (!ssl) {
    ::close(socketFd);
    return;
  }
  SSL_set_fd(ssl, socketFd);
  TlsTestConnection::ServerHooks hooks{[this](const RecordedRequest& r) { record(r); },
                                       stopPipe_[0]};
  // From here the connection owns ssl and the socket, and its destructor releases both on every
  // way out.
  TlsTestConnection connection(ssl, socketFd, index, std::move(hooks));
  // Checked before takeHandler, so a client that rejects the certificate does not use up a handler
  // queued for the next connection.
  if (!connection.acceptHandshake(handshakeLimit)) {
    ++failedHandshakes_;
    return;
  }
  Handler handler = takeHandler();
  // An exception that left the thread would end the process, so its text is kept for the test to
  // check through handlerErrors.
  try {
    handler(connection);
  } catch (const std::exception& error) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlerErrors_.push_back(error.what());
  } catch (...) {
    std::lock_guard<std::mutex> lock(mutex_);
    handlerErrors_.push_back("unknown failure");
  }
}

TlsTestServer::Handler TlsTestServer::takeHandler() {
  std::lock_guard<std::mutex> lock(mutex_);
  // A queued handler serves one connection, in the order queued by completed handshakes. The
  // default is copied and may run on several connections at the same time, so state it captures
  // needs its own lock.
  if (queuedHandlers_.empty()) return defaultHandler_;
  Handler handler = std::move(queuedHandlers_.front());
  queuedHandlers_.pop_front();
  return handler;
}

void TlsTestServer::record(const RecordedRequest& request) {
  std::lock_guard<std::mutex> lock(mutex_);
  requests_.push_back(request);
  requestArrived_.notify_all();
}

void TlsTestServer::reapFinishedWorkers() {
  for (auto worker = workers_.begin(); worker != workers_.end();) {
    if (worker->finished->load()) {
      worker->thread.join();
      // erase returns the next position, so only an entry that stays moves the iterator on.
      worker = workers_.erase(worker);
    } else {
      ++worker;
    }
  }
}

std::vector<RecordedRequest> TlsTestServer::requests() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return requests_;
}

bool TlsTestServer::waitForRequests(std::size_t count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(mutex_);
  // Requests already in the list count: with 2 recorded, waiting for 2 returns at once and waiting
  // for 3 needs one more. False means the time ran out first.
  return requestArrived_.wait_for(lock, timeout, [&] { return requests_.size() >= count; });
}

std::vector<std::string> TlsTestServer::handlerErrors() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return handlerErrors_;
}

}  // namespace fzw::test
