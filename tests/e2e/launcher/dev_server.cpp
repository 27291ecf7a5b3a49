/*
 * Runs the backend as a child process and talks to it through files in one temporary folder: its
 * log, its CA certificate and a ready file. The constructor returns only after the ready file has
 * given a port, so the addresses built from port_ can be used from then on. The log queries read
 * the log file afresh on each call, and waitForLog polls through them. Control goes the other way,
 * as an HTTPS POST sent by curl.
 */
#include "dev_server.h"

#include <signal.h>

#include <sstream>
#include <stdexcept>
#include <thread>

namespace fzw::e2e {

namespace {

const std::filesystem::path kDevServer =
    std::filesystem::path(FZW_BINARY_DIR) / "bin/fzw-devserver";

std::vector<std::string> linesOf(const std::string& text) {
  std::vector<std::string> lines;
  std::istringstream in(text);
  for (std::string line; std::getline(in, line);) lines.push_back(line);
  return lines;
}

}  // namespace

DevServer::DevServer(const std::filesystem::path& contentTree,
                     const std::filesystem::path& accounts,
                     const std::vector<std::string>& extraArguments)
    : folder_("fzw-e2e-devserver-") {
  logFile_ = folder_ / "requests.log";
  caFile_ = folder_ / "ca.pem";
  const auto readyFile = folder_ / "ready";
  ProcessOptions options;
  options.arguments = {kDevServer.string(),
                       "--content",
                       contentTree.string(),
                       "--accounts",
                       accounts.string(),
                       "--port",
                       "0",
                       "--ca-out",
                       caFile_.string(),
                       "--ready-file",
                       readyFile.string()};
  options.arguments.insert(options.arguments.end(), extraArguments.begin(), extraArguments.end());
  // Output and errors share the request log, so the exception for a failed start can quote
  // whatever the server printed.
  options.outputFile = logFile_;
  options.errorFile = logFile_;
  process_ = std::make_unique<ChildProcess>(options);

  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (port_ == 0) {
    std::error_code ignored;
    if (std::filesystem::exists(readyFile, ignored)) {
      const std::string text = test::readFile(readyFile);
      // The final newline marks a complete file. A half-written "43" is left for the next pass 20
      // ms later, while "4312\n" gives 4312, as stoi stops at the newline.
      if (!text.empty() && text.back() == '\n') port_ = std::stoi(text);
    }
    // This is checked even in the pass that found the port, so a server that ended just after
    // writing it still counts as a failed start.
    if (!process_->running()) {
      throw std::runtime_error("fzw-devserver ended at start:\n" + test::readFile(logFile_));
    }
    if (std::chrono::steady_clock::now() > deadline)
      throw std::runtime_error("fzw-devserver hangs");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

DevServer::~DevServer() {
  process_->signal(SIGTERM);
  // The server gets five seconds to end by itself before its group is killed. folder_ is declared
  // before process_ and so is destroyed after it.
  if (!process_->waitForExit(std::chrono::seconds(5))) process_->killGroup();
}

std::string DevServer::hostPort() const {
  return "127.0.0.1:" + std::to_string(port_);
}

std::string DevServer::origin() const {
  return "https://" + hostPort();
}

std::vector<std::string> DevServer::logLines() const {
  return linesOf(test::readFile(logFile_));
}

std::vector<std::string> DevServer::logLinesWith(const std::string& needle) const {
  std::vector<std::string> found;
  for (const auto& line : logLines()) {
    if (line.find(needle) != std::string::npos) found.push_back(line);
  }
  return found;
}

std::vector<std::string> DevServer::logLinesSince(std::size_t mark) const {
  auto lines = logLines();
  // With five lines and a mark of 3, the lines at index 3 and 4 are returned. A mark at or past
  // the end gives an empty result.
  if (mark >= lines.size()) return {};
  return {lines.begin() + static_cast<std::ptrdiff_t>(mark), lines.end()};
}

bool DevServer::waitForLog(const std::string& needle, std::size_t count,
                           std::chrono::milliseconds timeout) const {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // This counts over the whole log, so a caller waiting for a new line must add the number already
  // there. The log is read before the clock, so even a zero timeout gets one look.
  while (logLinesWith(needle).size() < count) {
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  return true;
}

void DevServer::control(const std::string& switchAndQuery) const {
  // An empty form body: the server wants a Content-Length on every POST.
  runChecked({"curl", "--silent", "--show-error", "--fail", "--cacert", caFile_.string(), "--data",
              "", origin() + "/control/" + switchAndQuery},
             std::chrono::seconds(30));
}

}  // namespace fzw::e2e
