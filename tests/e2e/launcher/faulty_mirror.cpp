/*
 * Serves the files below root_ over TLS and, for names listed in faults_, sends a body that is
 * wrong, cut, slow or held back. Each connection runs through serve, which calls answer per
 * request until no request comes or answer returns false. mutex_ guards the fault table, while
 * eventMutex_ covers the release counter and the counting of served faults, both announced through
 * event_. A test sets its faults, lets the client run, and can then wait with waitForFaults and
 * end held bodies with release.
 */
#include "faulty_mirror.h"

#include <bzlib.h>

#include <stdexcept>

#include "game_content.h"

namespace fzw::e2e {

namespace {

constexpr std::chrono::seconds kStall{40};    // twice the launcher's wait limit
constexpr std::chrono::seconds kDripGap{19};  // just under the launcher's wait limit
constexpr std::size_t kHeldTail = 16;
constexpr std::chrono::seconds kLongestHold{120};

std::string bzip2(const std::string& bytes) {
  // bzip2 can enlarge data that does not compress; one percent plus 600 bytes is the room its
  // documentation asks for.
  std::string compressed(bytes.size() + bytes.size() / 100 + 600, '\0');
  unsigned int size = static_cast<unsigned int>(compressed.size());
  if (BZ2_bzBuffToBuffCompress(compressed.data(), &size, const_cast<char*>(bytes.data()),
                               static_cast<unsigned int>(bytes.size()), 9, 0, 0) != BZ_OK) {
    throw std::runtime_error("bzip2 compression failed");
  }
  compressed.resize(size);
  return compressed;
}

std::string faultyBody(MirrorFault fault, const std::string& good) {
  switch (fault) {
    case MirrorFault::WrongBytes:
      return bzip2(randomBytes(good.size() + 100, good.size()));
    case MirrorFault::NotBzip2:
      return "<html><body>Mirror maintenance: come back later.</body></html>";
    default:
      return good;
  }
}

}  // namespace

FaultyMirror::FaultyMirror(std::filesystem::path mirrorRoot)
    : root_(std::move(mirrorRoot)),
      server_([this](test::TlsTestConnection& connection) { serve(connection); }) {}

void FaultyMirror::setFault(const std::string& relative, MirrorFault fault) {
  std::lock_guard<std::mutex> guard(mutex_);
  faults_[relative] = fault;
}

void FaultyMirror::heal() {
  std::lock_guard<std::mutex> guard(mutex_);
  faults_.clear();
}

bool FaultyMirror::waitForFaults(int count, std::chrono::milliseconds timeout) const {
  std::unique_lock<std::mutex> lock(eventMutex_);
  return event_.wait_for(lock, timeout, [&] { return faultsServed_.load() >= count; });
}

void FaultyMirror::release() {
  {
    std::lock_guard<std::mutex> lock(eventMutex_);
    // A counter rather than a flag: each held body waits for a value above the one it saw, so an
    // earlier release cannot let a later body through.
    ++releases_;
  }
  event_.notify_all();
}

void FaultyMirror::serve(test::TlsTestConnection& connection) {
  while (auto request = connection.readRequest(std::chrono::seconds(60))) {
    if (!answer(connection, *request)) return;
  }
}

bool FaultyMirror::answer(test::TlsTestConnection& connection,
                          const test::RecordedRequest& request) {
  const std::string prefix = "/content/";
  const std::string path = request.path();
  // A path outside the prefix leaves this empty and is answered with 404 below.
  const std::string relative =
      path.compare(0, prefix.size(), prefix) == 0 ? path.substr(prefix.size()) : std::string();
  std::error_code error;
  const auto file = root_ / relative;
  if (relative.empty() || relative.find("..") != std::string::npos ||
      !std::filesystem::is_regular_file(file, error)) {
    return connection.sendResponse(404, {}, "not here");
  }
  const std::string good = test::readFile(file);
  std::optional<MirrorFault> fault;
  {
    // The fault is copied out under the lock, so a long stall or hold does not block setFault,
    // heal or other connections.
    std::lock_guard<std::mutex> guard(mutex_);
    if (auto found = faults_.find(relative); found != faults_.end()) fault = found->second;
  }
  // HEAD reports the size of the good file even when a fault is set, and does not count as a
  // served fault.
  if (request.method == "HEAD") {
    return connection.sendResponse(200, {{"Content-Length", std::to_string(good.size())}});
  }
  if (!fault) return connection.sendResponse(200, {}, good);

  const std::string body = faultyBody(*fault, good);
  // The length is that of the full faulty body, so a client can tell that a cut one is short: of
  // 1000 bytes announced, CutBody sends 500.
  const std::string head = "HTTP/1.1 200 OK\r\nContent-Length: " + std::to_string(body.size()) +
                           "\r\nContent-Type: application/octet-stream\r\n\r\n";
  const auto served = [this] {
    {
      // The count is atomic, yet it is raised under the lock so that waitForFaults cannot miss the
      // change between its check and its sleep.
      std::lock_guard<std::mutex> lock(eventMutex_);
      ++faultsServed_;
    }
    event_.notify_all();
  };
  switch (*fault) {
    case MirrorFault::WrongBytes:
    case MirrorFault::NotBzip2:
      served();
      return connection.send(head + body);
    case MirrorFault::CutBody:
      served();
      connection.send(head + body.substr(0, body.size() / 2));
      connection.abort();
      return false;
    case MirrorFault::Stall:
      served();
      // At most a quarter of the body goes out: 250 bytes of 1000, but 1024 of 8000.
      connection.send(head + body.substr(0, std::min<std::size_t>(1024, body.size() / 4)));
      connection.stall(kStall);
      connection.abort();
      return false;
    case MirrorFault::Drip:
      if (!connection.send(head)) return false;
      served();
      for (char byte : body) {
        if (!connection.send(std::string(1, byte)) || !connection.stall(kDripGap)) return false;
      }
      return true;
    case MirrorFault::Hold: {
      // A body of 16 bytes or fewer is held back whole, and only the head is sent.
      const std::size_t kept = std::min(kHeldTail, body.size());
      if (!connection.send(head + body.substr(0, body.size() - kept))) return false;
      int releasesBefore;
      {
        std::lock_guard<std::mutex> lock(eventMutex_);
        // This must be read before served() wakes a test. If the test then calls release() at
        // once, the counter goes from 2 to 3 and the wait ends; read afterwards, it would already
        // be 3 and the body would stay held until the time limit.
        releasesBefore = releases_;
      }
      served();
      {
        std::unique_lock<std::mutex> lock(eventMutex_);
        event_.wait_for(lock, kLongestHold, [&] { return releases_ > releasesBefore; });
      }
      return connection.send(body.substr(body.size() - kept));
    }
  }
  return false;
}

}  // namespace fzw::e2e
