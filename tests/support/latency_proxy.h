#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <string>
#include <thread>

namespace fzw::test {

// A TCP proxy on 127.0.0.1 with a free port that forwards every connection to a port on
// 127.0.0.1 and holds each piece of data back for `oneWayDelay` in each direction, so a round
// trip through it costs twice that. It stands in for a real network where the kernel offers no
// delay of its own. A close or a reset by one side reaches the other after the data sent before
// it, with the same delay. One thread serves every connection; the destructor closes
// them all.
class LatencyProxy {
 public:
  LatencyProxy(int targetPort, std::chrono::milliseconds oneWayDelay);
  ~LatencyProxy();
  LatencyProxy(const LatencyProxy&) = delete;
  LatencyProxy& operator=(const LatencyProxy&) = delete;

  int port() const { return port_; }
  std::string hostPort() const;  // "127.0.0.1:<port>"
  // Connections accepted so far.
  std::uint64_t connectionCount() const { return connections_.load(); }

 private:
  void serve();

  int targetPort_;
  std::chrono::milliseconds delay_;
  int listenFd_ = -1;
  int wakeFds_[2] = {-1, -1};  // a pipe that ends the serving thread
  int port_ = 0;
  std::atomic<std::uint64_t> connections_{0};
  std::thread thread_;
};

}  // namespace fzw::test
