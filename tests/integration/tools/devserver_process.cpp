/*
 * Starts fzw-devserver as a background process and holds the constructor until the server's ready
 * file appears, then takes the port from that file. Each request helper builds a single HTTPS
 * request to that port and trusts only the CA file the server was told to write, so the helpers
 * depend on a finished start.
 */
#include "devserver_process.h"

#include <chrono>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

namespace fzw::test {

namespace fs = std::filesystem;

DevServerProcess::DevServerProcess(const fs::path& folder,
                                   const std::vector<std::string>& arguments)
    : caFile_(folder / "ca.pem") {
  const fs::path ready = folder / "ready";
  // A ready file left by an earlier start in the same folder would end the wait below at once and
  // give an old port.
  fs::remove(ready);
  std::vector<std::string> argv = {FZW_DEVSERVER_PATH, "--port",       "0",
                                   "--ready-file",     ready.string(), "--ca-out",
                                   caFile_.string()};
  argv.insert(argv.end(), arguments.begin(), arguments.end());
  process_ = std::make_unique<BackgroundProcess>(argv, folder / "devserver.log");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!fs::exists(ready)) {
    // Asking whether the process has ended reports a failed start at once instead of after the
    // full 30 seconds.
    if (process_->hasEnded() || std::chrono::steady_clock::now() > deadline) {
      throw std::runtime_error("fzw-devserver did not come up:\n" + process_->output());
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  port_ = std::stoi(readFile(ready));
}

HttpsReply DevServerProcess::get(const std::string& path) const {
  return HttpsRequest{"GET", url(path), "", caFile_.string(), {}}.perform();
}

HttpsReply DevServerProcess::head(const std::string& path) const {
  return HttpsRequest{"HEAD", url(path), "", caFile_.string(), {}}.perform();
}

HttpsReply DevServerProcess::post(const std::string& path, const std::string& form) const {
  return HttpsRequest{"POST", url(path), form, caFile_.string(), {}}.perform();
}

}  // namespace fzw::test
