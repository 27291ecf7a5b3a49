#include "support/latency_proxy.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <ctime>
#include <deque>
#include <list>
#include <stdexcept>
#include <vector>

namespace fzw::test {

namespace {

using Clock = std::chrono::steady_clock;

constexpr std::size_t kReadSize = 65536;
// A direction stops reading while this much waits to be written, so a slow reader holds the
// sender back as it would without the proxy.
constexpr std::size_t kMaxHeldBytes = 4 * 1024 * 1024;

// Data on its way from one socket to the other, or the end of the stream (a close or a reset),
// which goes on in order behind the data sent before it.
struct Piece {
  Clock::time_point due;
  std::string bytes;
  bool end = false;
  bool reset = false;
};

struct Direction {
  int from = -1;
  int to = -1;
  std::deque<Piece> held;
  std::size_t heldBytes = 0;
  std::size_t written = 0;  // of the front piece
  bool readEnded = false;   // `from` said end of stream (or failed)
  bool done = false;        // the end was passed on, or `to` is gone
};

struct Link {
  Direction up;    // client -> target
  Direction down;  // target -> client
  bool broken = false;
};

void setNonBlocking(int fd) {
  ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
}

int connectTo(int port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    if (fd >= 0) ::close(fd);
    return -1;
  }
  return fd;
}

// Reads what `from` has, stamped with the time it may go on.
void readInto(Direction& direction, std::chrono::milliseconds delay) {
  char buffer[kReadSize];
  const ssize_t count = ::recv(direction.from, buffer, sizeof buffer, 0);
  if (count < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR)) return;
  const auto due = Clock::now() + delay;
  if (count > 0) {
    if (direction.done) return;  // nobody left to take it
    direction.held.push_back({due, std::string(buffer, count), false, false});
    direction.heldBytes += static_cast<std::size_t>(count);
    return;
  }
  direction.readEnded = true;
  direction.held.push_back({due, {}, true, count < 0});
}

// Writes every piece that is due; true when a reset reached the receiver, so that the whole
// link ends with a reset.
bool writeDue(Direction& direction) {
  const auto now = Clock::now();
  while (!direction.done && !direction.held.empty() && direction.held.front().due <= now) {
    Piece& piece = direction.held.front();
    if (piece.end) {
      if (piece.reset) return true;
      ::shutdown(direction.to, SHUT_WR);
      direction.done = true;
      direction.held.pop_front();
      continue;
    }
    const ssize_t count = ::send(direction.to, piece.bytes.data() + direction.written,
                                 piece.bytes.size() - direction.written, MSG_NOSIGNAL);
    if (count < 0) {
      if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return false;
      // The receiver is gone; its own side reports that, in order, to the other end.
      direction.done = true;
      direction.held.clear();
      direction.heldBytes = 0;
      return false;
    }
    direction.written += static_cast<std::size_t>(count);
    if (direction.written < piece.bytes.size()) return false;
    direction.heldBytes -= piece.bytes.size();
    direction.written = 0;
    direction.held.pop_front();
  }
  return false;
}

void closeLink(Link& link) {
  // A zero linger turns the close into a reset, as the peer that broke the link did.
  const linger reset{1, 0};
  if (link.broken) {
    ::setsockopt(link.up.from, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
    ::setsockopt(link.up.to, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
  }
  ::close(link.up.from);
  ::close(link.up.to);
}

}  // namespace

LatencyProxy::LatencyProxy(int targetPort, std::chrono::milliseconds oneWayDelay)
    : targetPort_(targetPort), delay_(oneWayDelay) {
  listenFd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  if (listenFd_ < 0 ||
      ::bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
      ::listen(listenFd_, 128) != 0 ||
      ::getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0 ||
      ::pipe2(wakeFds_, O_CLOEXEC) != 0) {
    if (listenFd_ >= 0) ::close(listenFd_);
    throw std::runtime_error("latency proxy: cannot listen");
  }
  setNonBlocking(listenFd_);
  port_ = ntohs(address.sin_port);
  thread_ = std::thread([this] { serve(); });
}

LatencyProxy::~LatencyProxy() {
  const char stop = 1;
  [[maybe_unused]] ssize_t written = ::write(wakeFds_[1], &stop, 1);
  thread_.join();
  ::close(listenFd_);
  ::close(wakeFds_[0]);
  ::close(wakeFds_[1]);
}

std::string LatencyProxy::hostPort() const {
  return "127.0.0.1:" + std::to_string(port_);
}

void LatencyProxy::serve() {
  std::list<Link> links;
  for (;;) {
    std::vector<pollfd> fds = {{wakeFds_[0], POLLIN, 0}, {listenFd_, POLLIN, 0}};
    std::vector<Direction*> owners = {nullptr, nullptr};
    auto nextDue = Clock::time_point::max();
    for (Link& link : links) {
      for (Direction* direction : {&link.up, &link.down}) {
        short events = 0;
        if (!direction->readEnded && direction->heldBytes < kMaxHeldBytes) events |= POLLIN;
        if (events) {
          fds.push_back({direction->from, events, 0});
          owners.push_back(direction);
        }
        if (!direction->held.empty()) {
          const auto due = direction->held.front().due;
          // Data due but not written yet waits for room in the receiver's buffer.
          if (due <= Clock::now()) {
            fds.push_back({direction->to, POLLOUT, 0});
            owners.push_back(nullptr);
          } else if (due < nextDue) {
            nextDue = due;
          }
        }
      }
    }
    // The wait ends when the next piece is due, to the nanosecond: a wait rounded up to whole
    // milliseconds would add up to one to every piece, and to the round trip it stands for.
    timespec timeout{};
    const timespec* wait = nullptr;
    if (nextDue != Clock::time_point::max()) {
      const auto nanoseconds = std::max<long long>(
          0, std::chrono::duration_cast<std::chrono::nanoseconds>(nextDue - Clock::now()).count());
      timeout.tv_sec = static_cast<time_t>(nanoseconds / 1000000000);
      timeout.tv_nsec = static_cast<long>(nanoseconds % 1000000000);
      wait = &timeout;
    }
    if (::ppoll(fds.data(), fds.size(), wait, nullptr) < 0 && errno != EINTR) return;
    if (fds[0].revents) {
      for (Link& link : links) closeLink(link);
      return;
    }
    if (fds[1].revents & POLLIN) {
      for (int client; (client = ::accept4(listenFd_, nullptr, nullptr, SOCK_CLOEXEC)) >= 0;) {
        ++connections_;
        const int target = connectTo(targetPort_);
        if (target < 0) {
          ::close(client);
          continue;
        }
        setNonBlocking(client);
        setNonBlocking(target);
        Link& link = links.emplace_back();
        link.up.from = link.down.to = client;
        link.up.to = link.down.from = target;
      }
    }
    for (std::size_t i = 2; i < fds.size(); ++i) {
      if (owners[i] && (fds[i].revents & (POLLIN | POLLHUP | POLLERR)))
        readInto(*owners[i], delay_);
    }
    for (auto link = links.begin(); link != links.end();) {
      const bool resetUp = writeDue(link->up);
      const bool resetDown = writeDue(link->down);
      if (resetUp || resetDown) link->broken = true;
      const bool finished = link->up.done && link->down.done;
      if (link->broken || finished) {
        closeLink(*link);
        link = links.erase(link);
      } else {
        ++link;
      }
    }
  }
}

}  // namespace fzw::test
