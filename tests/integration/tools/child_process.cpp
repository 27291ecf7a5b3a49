/*
 * Runs programs as children with their output sent to files, either to completion or in the
 * background. Both ways share spawn(), which sets up the streams and environment, and fillEnd(),
 * which splits the wait status into exit code or signal. A background child is reaped once:
 * whoever collects it stores the status where needed and sets `pid_` to -1, so no later call
 * signals a process number that may have been reused.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

extern char** environ;

namespace fzw::test {

namespace {

std::vector<std::string> environmentWith(const std::vector<std::string>& extra) {
  std::vector<std::string> all;
  for (char** entry = environ; *entry; ++entry) all.emplace_back(*entry);
  for (const auto& added : extra) {
    // Extra entries must have the form NAME=value. The name keeps its "=", so "PATH=/x" replaces
    // "PATH=/bin" but leaves "PATHS=1" alone.
    const std::string name = added.substr(0, added.find('=') + 1);
    for (auto& existing : all) {
      if (existing.compare(0, name.size(), name) == 0) existing.clear();
    }
    all.push_back(added);
  }
  std::vector<std::string> kept;
  for (auto& entry : all) {
    if (!entry.empty()) kept.push_back(std::move(entry));
  }
  return kept;
}

// The result points into `texts`, which must outlive it unchanged.
std::vector<char*> pointers(std::vector<std::string>& texts) {
  std::vector<char*> result;
  for (auto& text : texts) result.push_back(text.data());
  result.push_back(nullptr);
  return result;
}

pid_t spawn(const std::vector<std::string>& argv, const std::vector<std::string>& extraEnvironment,
            const std::string& outPath, const std::string& errPath) {
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, outPath.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  if (errPath == outPath) {
    // Sharing one open file gives both streams one offset; opening it twice would let them
    // overwrite each other.
    posix_spawn_file_actions_adddup2(&actions, STDOUT_FILENO, STDERR_FILENO);
  } else {
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, errPath.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0600);
  }
  std::vector<std::string> arguments = argv;
  std::vector<std::string> environment = environmentWith(extraEnvironment);
  pid_t pid = -1;
  int error = posix_spawnp(&pid, arguments.front().c_str(), &actions, nullptr,
                           pointers(arguments).data(), pointers(environment).data());
  posix_spawn_file_actions_destroy(&actions);
  if (error != 0) {
    // posix_spawnp returns its error number, so errno is not consulted.
    throw std::runtime_error("cannot start " + argv.front() + ": " + std::strerror(error));
  }
  return pid;
}

void fillEnd(int status, ProcessResult& result) {
  if (WIFEXITED(status)) result.exitCode = WEXITSTATUS(status);
  if (WIFSIGNALED(status)) result.signal = WTERMSIG(status);
}

int waitFor(pid_t pid) {
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return status;
}

}  // namespace

ProcessResult runProcess(const std::vector<std::string>& argv,
                         const std::vector<std::string>& extraEnvironment) {
  // Files, unlike pipes, let the child write any amount without a reader; they are read after it
  // ends.
  TempDir outputs("fzw-child-");
  const std::string outPath = (outputs / "out").string();
  const std::string errPath = (outputs / "err").string();
  ProcessResult result;
  fillEnd(waitFor(spawn(argv, extraEnvironment, outPath, errPath)), result);
  result.out = readFile(outPath);
  result.err = readFile(errPath);
  return result;
}

BackgroundProcess::BackgroundProcess(const std::vector<std::string>& argv,
                                     std::filesystem::path outputFile)
    : outputFile_(std::move(outputFile)) {
  pid_ = spawn(argv, {}, outputFile_.string(), outputFile_.string());
}

BackgroundProcess::~BackgroundProcess() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  // Allows about 5 s (50 waits of 100 ms) for SIGTERM to work before SIGKILL.
  for (int i = 0; i < 50; ++i) {
    if (waitpid(pid_, nullptr, WNOHANG) == pid_) return;
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  kill(pid_, SIGKILL);
  waitFor(pid_);
}

ProcessResult BackgroundProcess::stop() {
  // Skipped for a child already collected, whose stored status is then reported again. The wait
  // here has no time limit.
  if (pid_ > 0) {
    kill(pid_, SIGTERM);
    endStatus_ = waitFor(pid_);
    pid_ = -1;
  }
  ProcessResult result;
  fillEnd(endStatus_, result);
  result.out = output();
  return result;
}

bool BackgroundProcess::hasEnded() {
  if (pid_ <= 0) return true;
  int status = 0;
  if (waitpid(pid_, &status, WNOHANG) != pid_) return false;
  endStatus_ = status;
  pid_ = -1;
  return true;
}

std::string BackgroundProcess::output() const {
  return readFile(outputFile_);
}

}  // namespace fzw::test
