/*
 * Opens a verified TLS connection in the constructor and then passes bytes straight to SSL_write
 * and SSL_read. Failures to connect or write throw, while a read that ends early just returns what
 * it has.
 */
#include "raw_tls_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <stdexcept>

namespace fzw::test {

RawTlsClient::RawTlsClient(int port, const std::filesystem::path& caFile) {
  context_.reset(SSL_CTX_new(TLS_client_method()));
  if (!context_ || SSL_CTX_load_verify_locations(context_.get(), caFile.c_str(), nullptr) != 1) {
    throw std::runtime_error("raw client: cannot load the CA");
  }
  SSL_CTX_set_verify(context_.get(), SSL_VERIFY_PEER, nullptr);
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // Each blocking receive gives up after 10 s, during the handshake as well as in later reads.
  timeval limit{10, 0};
  ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<uint16_t>(port));
  // The destructor does not run when a constructor throws, so each failure from here on must
  // release the socket itself.
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd_);
    throw std::runtime_error("raw client: cannot connect");
  }
  ssl_ = SSL_new(context_.get());
  SSL_set_fd(ssl_, fd_);
  SSL_set1_host(ssl_, "127.0.0.1");
  if (SSL_connect(ssl_) != 1) {
    disconnect();
    throw std::runtime_error("raw client: handshake failed");
  }
}

RawTlsClient::~RawTlsClient() {
  disconnect();
}

void RawTlsClient::send(const std::string& bytes) {
  if (SSL_write(ssl_, bytes.data(), static_cast<int>(bytes.size())) != int(bytes.size())) {
    throw std::runtime_error("raw client: write failed");
  }
}

std::string RawTlsClient::readExactly(std::size_t size) {
  std::string received;
  char chunk[4096];
  while (received.size() < size) {
    const int count =
        SSL_read(ssl_, chunk, static_cast<int>(std::min(sizeof chunk, size - received.size())));
    // Close, error and time-out all end the read alike; callers see only a shorter string.
    if (count <= 0) break;
    received.append(chunk, static_cast<std::size_t>(count));
  }
  // Errors left in OpenSSL's per-thread queue could be mistaken for those of a later call.
  ERR_clear_error();
  return received;
}

std::string RawTlsClient::readToEnd() {
  return readExactly(std::string::npos);
}

void RawTlsClient::disconnect() {
  // SSL_free leaves a descriptor given through SSL_set_fd open, hence the separate close.
  // Resetting both fields makes a second call, such as the destructor's, do nothing.
  if (ssl_) SSL_free(ssl_);
  ssl_ = nullptr;
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

}  // namespace fzw::test
