#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "child_process.h"
#include "https_request.h"

namespace fzw::test {

// fzw-devserver running beside a test on a free loopback port. Its CA certificate, ready file and
// output lie in `folder`.
class DevServerProcess {
 public:
  // Throws std::runtime_error when the server does not come up; the text holds its output.
  DevServerProcess(const std::filesystem::path& folder, const std::vector<std::string>& arguments);

  int port() const { return port_; }
  std::string hostPort() const { return "127.0.0.1:" + std::to_string(port_); }
  std::string url(const std::string& path) const { return "https://" + hostPort() + path; }
  const std::filesystem::path& caFile() const { return caFile_; }
  std::string output() const { return process_->output(); }
  ProcessResult stop() { return process_->stop(); }

  HttpsReply get(const std::string& path) const;
  HttpsReply head(const std::string& path) const;
  HttpsReply post(const std::string& path, const std::string& form) const;

 private:
  std::filesystem::path caFile_;
  std::unique_ptr<BackgroundProcess> process_;
  int port_ = 0;
};

}  // namespace fzw::test
