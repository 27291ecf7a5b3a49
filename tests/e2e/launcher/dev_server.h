#pragma once

#include <chrono>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "support/temp_dir.h"

namespace fzw::e2e {

// The local backend (fzw-devserver) on a free loopback port, serving a content tree and a set of
// accounts. Its request log (one line per request, plus the outcome of each login) is what the
// tests read to see what the launcher asked for.
class DevServer {
 public:
  DevServer(const std::filesystem::path& contentTree, const std::filesystem::path& accounts,
            const std::vector<std::string>& extraArguments = {});
  ~DevServer();
  DevServer(const DevServer&) = delete;
  DevServer& operator=(const DevServer&) = delete;

  int port() const { return port_; }
  std::string hostPort() const;  // "127.0.0.1:<port>"
  std::string origin() const;    // "https://127.0.0.1:<port>"
  const std::filesystem::path& caFile() const { return caFile_; }

  std::vector<std::string> logLines() const;
  // Lines of the log that contain `needle`.
  std::vector<std::string> logLinesWith(const std::string& needle) const;
  // Waits until `count` lines contain `needle`; false on time-out.
  bool waitForLog(const std::string& needle, std::size_t count,
                  std::chrono::milliseconds timeout) const;
  // How far the log has got, so that a test can look only at what came after.
  std::size_t logMark() const { return logLines().size(); }
  std::vector<std::string> logLinesSince(std::size_t mark) const;

  // A switch of the running server: "status?path=/api/login&code=503", "reset", ...
  void control(const std::string& switchAndQuery) const;

 private:
  test::TempDir folder_;
  std::filesystem::path logFile_;
  std::filesystem::path caFile_;
  std::unique_ptr<ChildProcess> process_;
  int port_ = 0;
};

}  // namespace fzw::e2e
