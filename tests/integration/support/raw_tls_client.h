#pragma once

#include <openssl/ssl.h>

#include <filesystem>
#include <memory>
#include <string>

namespace fzw::test {

// A blocking TLS client on 127.0.0.1 that sends and receives bytes exactly as given, verifying
// the server's certificate against one CA file. For tests that need byte-level control that an
// HTTP client library does not give.
class RawTlsClient {
 public:
  RawTlsClient(int port, const std::filesystem::path& caFile);
  ~RawTlsClient();
  RawTlsClient(const RawTlsClient&) = delete;
  RawTlsClient& operator=(const RawTlsClient&) = delete;

  void send(const std::string& bytes);
  // Everything until the server closes the connection (or 10 s pass).
  std::string readToEnd();
  // Reads until `size` bytes have arrived or the connection ends.
  std::string readExactly(std::size_t size);
  void disconnect();

 private:
  std::unique_ptr<SSL_CTX, decltype(&SSL_CTX_free)> context_{nullptr, SSL_CTX_free};
  SSL* ssl_ = nullptr;
  int fd_ = -1;
};

}  // namespace fzw::test
