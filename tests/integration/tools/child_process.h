#pragma once

#include <sys/types.h>

#include <filesystem>
#include <string>
#include <vector>

namespace fzw::test {

// How a child process ended and what it wrote.
struct ProcessResult {
  int exitCode = -1;  // -1 when it was ended by a signal
  int signal = 0;     // the signal that ended it, else 0
  std::string out;
  std::string err;
};

// Runs a program (looked up in PATH) to its end, with `extraEnvironment` ("NAME=value") added to
// this process's environment. Output goes through files, so a chatty child never blocks.
ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnvironment = {});

// A program running beside the test, its standard output and error in one file. Stopped with
// SIGTERM (then SIGKILL) when the object goes, unless stopped before.
class BackgroundProcess {
 public:
  BackgroundProcess(const std::vector<std::string>& argv, std::filesystem::path outputFile);
  ~BackgroundProcess();
  BackgroundProcess(const BackgroundProcess&) = delete;
  BackgroundProcess& operator=(const BackgroundProcess&) = delete;

  // Sends SIGTERM and waits; the result's exitCode/signal tell how it ended.
  ProcessResult stop();
  // True once the process has ended by itself (or been stopped).
  bool hasEnded();
  std::string output() const;

 private:
  pid_t pid_ = -1;
  int endStatus_ = 0;
  std::filesystem::path outputFile_;
};

}  // namespace fzw::test
