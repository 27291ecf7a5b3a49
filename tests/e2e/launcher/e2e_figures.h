#pragma once

#include <atomic>
#include <string>

namespace fzw::e2e {

// The figures of the suite, printed at its end: how many kills the game folder survived, how
// many faults the mirrors injected, and how many game files were checked against their digests.
struct E2eFigures {
  std::atomic<int> driverKills{0};
  std::atomic<int> launcherKills{0};
  std::atomic<int> faultsInjected{0};
  std::atomic<int> filesChecked{0};

  std::string summary() const;
};

E2eFigures& figures();

}  // namespace fzw::e2e
