/*
 * Makes a patch by running an external program and turning its outcome into either a plain return
 * or a PublishError. makePatch redirects the child's streams, spawns it, waits for it, and only
 * then looks at its status. Whatever the child printed lands in a log beside the patch, which is
 * read back only to explain a failure.
 */
#include "bsdiff_tool.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <fstream>
#include <sstream>
#include <vector>

#include "publish_error.h"

extern char** environ;

namespace fzw::publish {

namespace {

// posix_spawn's file actions, released on every path.
class SpawnActions {
 public:
  SpawnActions() { posix_spawn_file_actions_init(&actions_); }
  ~SpawnActions() { posix_spawn_file_actions_destroy(&actions_); }
  // Copying is ruled out because each initialised set of actions must be destroyed exactly once.
  SpawnActions(const SpawnActions&) = delete;
  SpawnActions& operator=(const SpawnActions&) = delete;
  posix_spawn_file_actions_t* get() { return &actions_; }

 private:
  posix_spawn_file_actions_t actions_;
};

// Gives the log's text as a suffix for an error message, without its trailing line ends. An empty
// or unreadable log gives an empty string, so the message simply ends earlier.
std::string readLog(const std::filesystem::path& log) {
  std::ifstream in(log);
  std::ostringstream text;
  text << in.rdbuf();
  std::string message = text.str();
  while (!message.empty() && (message.back() == '\n' || message.back() == '\r')) message.pop_back();
  return message.empty() ? "" : ": " + message;
}

std::string describeEnd(int status) {
  if (WIFEXITED(status)) return "exit code " + std::to_string(WEXITSTATUS(status));
  if (WIFSIGNALED(status)) return "signal " + std::to_string(WTERMSIG(status));
  return "status " + std::to_string(status);
}

}  // namespace

BsdiffTool::BsdiffTool(std::string program) : program_(std::move(program)) {}

void BsdiffTool::makePatch(const std::filesystem::path& from, const std::filesystem::path& to,
                           const std::filesystem::path& patch) const {
  const std::string log = patch.string() + ".log";
  SpawnActions actions;
  posix_spawn_file_actions_addopen(actions.get(), STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  posix_spawn_file_actions_addopen(actions.get(), STDOUT_FILENO, log.c_str(),
                                   O_WRONLY | O_CREAT | O_TRUNC, 0600);
  // The actions run in the order they were added, so standard output is already the log when
  // standard error is joined to it.
  posix_spawn_file_actions_adddup2(actions.get(), STDOUT_FILENO, STDERR_FILENO);

  std::vector<std::string> arguments = {program_, from.string(), to.string(), patch.string()};
  std::vector<char*> argv;
  // argv holds pointers into the strings of `arguments`, so that vector must be complete before
  // this loop and stay untouched until the spawn.
  for (auto& argument : arguments) argv.push_back(argument.data());
  argv.push_back(nullptr);

  pid_t child = 0;
  int spawnError =
      posix_spawnp(&child, program_.c_str(), actions.get(), nullptr, argv.data(), environ);
  // posix_spawnp returns the error number itself, so errno is not consulted here.
  if (spawnError != 0) {
    throw PublishError("cannot run " + program_ + ": " + std::strerror(spawnError) +
                       " (install Debian's bsdiff package, or name the program with --bsdiff)");
  }
  int status = 0;
  // A signal may interrupt the wait while the child still runs, so EINTR only means waiting again.
  while (waitpid(child, &status, 0) < 0) {
    if (errno != EINTR)
      throw PublishError("cannot wait for " + program_ + ": " + std::strerror(errno));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    throw PublishError(program_ + " failed with " + describeEnd(status) + " making a patch from " +
                       from.string() + " to " + to.string() + readLog(log));
  }
}

}  // namespace fzw::publish
