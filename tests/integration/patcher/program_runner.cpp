/*
 * Starts a child with posix_spawnp in the caller's environment, blocks until it ends, and turns a
 * failed start or a bad ending into an exception.
 */
#include "integration/patcher/program_runner.h"

#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>

#include <cerrno>
#include <stdexcept>

extern char** environ;

namespace fzw::test {

void runProgram(const std::vector<std::string>& arguments,
                const std::filesystem::path& standardOutput) {
  std::vector<char*> argv;
  // The pointers borrow the strings in `arguments`; the cast only satisfies the char* signature,
  // as the spawn does not write to them.
  for (const std::string& argument : arguments) argv.push_back(const_cast<char*>(argument.c_str()));
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  if (!standardOutput.empty()) {
    posix_spawn_file_actions_addopen(&actions, 1, standardOutput.c_str(),
                                     O_WRONLY | O_CREAT | O_TRUNC, 0644);
  }
  pid_t pid = 0;
  const int spawned = posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&actions);
  if (spawned != 0) throw std::runtime_error("cannot start " + arguments.front());
  int status = 0;
  while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    // The number is the raw wait status, not the exit code: on Linux, exit code 1 reads as 256.
    throw std::runtime_error(arguments.front() + " failed with status " + std::to_string(status));
  }
}

}  // namespace fzw::test
