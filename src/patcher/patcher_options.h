#pragma once

#include <chrono>
#include <cstdint>
#include <functional>

#include "patcher/disk_reserve.h"
#include "patcher/mirror_board.h"

namespace fzw {

class ManagedFile;

// How a patch run is built; the defaults are the launcher's.
struct PatcherOptions {
  // Longest wait for a connection, or for the next byte of a reply.
  std::chrono::milliseconds waitLimit{std::chrono::seconds(20)};
  // Worker threads; 0 means one per processor.
  unsigned maxThreads = 0;
  // A transfer that brings fewer bytes than this rate over one window counts as stalled.
  std::uint64_t minimumBytesPerSecond = 1024;
  std::chrono::milliseconds rateWindow{std::chrono::seconds(60)};
  // The longest one HEAD request of the size pass may take, however its bytes trickle in.
  std::chrono::milliseconds headRequestDeadline{std::chrono::seconds(120)};
  // Free space a download must leave on the filesystem it writes to; by default the smaller of
  // 1 GiB and 2 % of that filesystem.
  DiskReserve diskReserve{};
  // Offer HTTP/2 to the mirrors in the HEAD pass; off, every mirror is asked in HTTP/1.1.
  bool headPassHttp2 = true;
  // Called on a hashing thread before each game file is hashed; a test holds a file here.
  std::function<void(const ManagedFile&)> beforeHashing{};
  // Offer HTTP/2 for the run's other requests too (mirror list, manifest, downloads, patches),
  // one stream at a time on each worker's connection. A fresh install measured no slower than
  // over HTTP/1.1, on loopback and at 20 ms round trip.
  bool transfersHttp2 = true;
  // How long busy mirrors are waited for, and how a mirror that keeps failing files is put last.
  MirrorBoardOptions mirrorBoard{};
  // Time source of the speed-report throttle; a test swaps it for a clock it moves by hand.
  std::function<std::chrono::steady_clock::time_point()> clock = std::chrono::steady_clock::now;
};

}  // namespace fzw
