#pragma once

#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "environment.h"

namespace fzw::e2e {

struct ProcessOptions {
  std::vector<std::string> arguments;  // arguments[0] is the program's path
  Environment environment = Environment::inherited();
  std::filesystem::path workingDirectory;  // empty: the test's own
  // Standard input is read from this file; empty: the null device.
  std::filesystem::path inputFile;
  // Standard output and standard error are appended to these files; empty: the null device.
  std::filesystem::path outputFile;
  std::filesystem::path errorFile;
  // Descriptors of the test handed to the child: (descriptor here, number in the child).
  std::vector<std::pair<int, int>> passedDescriptors;
};

// A child process in a process group of its own. Nothing a test starts may outlive it: the
// destructor kills the whole group (the launcher's game engine included) and reaps the child, and
// the child dies with the test process should the test itself be killed.
class ChildProcess {
 public:
  explicit ChildProcess(const ProcessOptions& options);
  ~ChildProcess();
  ChildProcess(const ChildProcess&) = delete;
  ChildProcess& operator=(const ChildProcess&) = delete;

  pid_t pid() const { return pid_; }
  bool running();
  // The exit status: the exit code, or -N when signal N ended the child; nullopt on time-out.
  std::optional<int> waitForExit(std::chrono::milliseconds timeout);
  void signal(int number);  // to the child itself, while it has not been reaped
  // SIGKILL to the whole process group, then reaps the child; returns its exit status.
  int killGroup();

 private:
  bool reap(bool block);

  pid_t pid_ = -1;
  std::optional<int> status_;  // known once the child has ended
  bool reaped_ = false;        // its zombie is gone: the pid may belong to another process now
};

struct ProgramResult {
  int status = -1;     // as ChildProcess::waitForExit gives it
  std::string output;  // standard output and standard error together
};

// Runs a program to its end; throws when it runs longer than `timeout`.
ProgramResult runProgram(const std::vector<std::string>& arguments,
                         std::chrono::seconds timeout = std::chrono::seconds(120),
                         const Environment& environment = Environment::inherited(),
                         const std::filesystem::path& workingDirectory = {});

// Like runProgram, and throws with the output when the exit status is not 0.
std::string runChecked(const std::vector<std::string>& arguments,
                       std::chrono::seconds timeout = std::chrono::seconds(120),
                       const Environment& environment = Environment::inherited(),
                       const std::filesystem::path& workingDirectory = {});

}  // namespace fzw::e2e
