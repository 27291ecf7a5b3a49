#pragma once

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <map>
#include <mutex>
#include <string>

#include "support/tls_test_server.h"

namespace fzw::e2e {

// What a faulty mirror does to one file instead of serving it.
enum class MirrorFault {
  WrongBytes,  // a valid bzip2 stream of other bytes
  NotBzip2,    // an HTML page in place of the stream
  CutBody,     // half the body, then the connection is cut
  Stall,       // the head and a little of the body, then nothing for longer than the wait limit
  Drip,        // the head, then one byte every 19 s: never slow enough to trip the wait limit
  Hold,        // the head and all the body but its last bytes, which wait for release()
};

// A mirror over HTTPS that serves a content tree's mirror root like nginx does (HEAD with the
// size, GET with the bytes, keep-alive), except for the files given a fault.
class FaultyMirror {
 public:
  explicit FaultyMirror(std::filesystem::path mirrorRoot);

  std::string url() const { return server_.url("/content/"); }
  const std::filesystem::path& caFile() const { return server_.caFile(); }

  // `relative` is the name below the mirror root, as the manifest gives it.
  void setFault(const std::string& relative, MirrorFault fault);
  void heal();
  int faultsServed() const { return faultsServed_.load(); }
  // Waits until `count` faults have been served (the faulty body has begun); false on time-out.
  bool waitForFaults(int count, std::chrono::milliseconds timeout) const;
  // Lets the bodies held so far end; a body held afterwards waits for the next release.
  void release();

 private:
  void serve(test::TlsTestConnection& connection);
  // False when the connection must end.
  bool answer(test::TlsTestConnection& connection, const test::RecordedRequest& request);

  std::filesystem::path root_;
  std::mutex mutex_;
  std::map<std::string, MirrorFault> faults_;
  std::atomic<int> faultsServed_{0};
  mutable std::mutex eventMutex_;
  mutable std::condition_variable event_;
  int releases_ = 0;            // guarded by eventMutex_
  test::TlsTestServer server_;  // last: its threads stop before the rest goes
};

}  // namespace fzw::e2e
