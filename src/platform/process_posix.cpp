/*
 * Starts child processes with posix_spawn and watches them with waitpid. Process::start collects
 * stream and session settings in a SpawnSetup and the variables in a ChildEnvironment; both live
 * until the spawn call has returned, then release what they hold. The Process keeps only the
 * child's id, and poll turns the wait status into an exit code that it remembers. Failed system
 * calls surface as std::system_error.
 */
#include <fcntl.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <map>
#include <optional>
#include <string>
#include <system_error>
#include <utility>
#include <vector>

#include "platform/process.h"

// POSIX leaves it to the program to declare this variable.
extern char** environ;

namespace fzw::platform {

namespace {

[[noreturn]] void throwSystemError(int error, const std::string& what) {
  throw std::system_error(error, std::generic_category(), what);
}

// posix_spawn's file actions and attributes, released on every path.
class SpawnSetup {
 public:
  // These calls return the error number instead of setting errno. The destructor does not run when
  // a constructor throws, so a failure of the second step must release the first by hand.
  SpawnSetup() {
    if (int error = posix_spawn_file_actions_init(&actions_))
      throwSystemError(error, "spawn setup");
    if (int error = posix_spawnattr_init(&attributes_)) {
      posix_spawn_file_actions_destroy(&actions_);
      throwSystemError(error, "spawn setup");
    }
  }
  ~SpawnSetup() {
    posix_spawnattr_destroy(&attributes_);
    posix_spawn_file_actions_destroy(&actions_);
  }
  // A copy would destroy the same actions and attributes twice.
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;

  // Only records the opening: it happens in the child, so the launcher's own streams stay as they
  // are.
  void openNullDevice(int descriptor, int mode) {
    if (int error = posix_spawn_file_actions_addopen(&actions_, descriptor, "/dev/null", mode, 0)) {
      throwSystemError(error, "spawn setup");
    }
  }

  void startNewSession() {
#if defined(POSIX_SPAWN_SETSID)
    if (int error = posix_spawnattr_setflags(&attributes_, POSIX_SPAWN_SETSID)) {
      throwSystemError(error, "spawn setup");
    }
#else
#error "this system's posix_spawn cannot start a new session"
#endif
  }

  pid_t spawn(const std::string& program, char* const* environment) {
    // The child gets its own name as the sole argument; the null pointer ends the list.
    std::vector<char*> argv{const_cast<char*>(program.c_str()), nullptr};
    pid_t pid = -1;
    // posix_spawn, unlike posix_spawnp, does not search PATH, so a plain name is looked for in the
    // working directory.
    if (int error =
            posix_spawn(&pid, program.c_str(), &actions_, &attributes_, argv.data(), environment)) {
      throwSystemError(error, "cannot start " + program);
    }
    return pid;
  }

 private:
  posix_spawn_file_actions_t actions_;
  posix_spawnattr_t attributes_;
};

// The launcher's environment with `changes` applied, as "NAME=value" entries for the child.
class ChildEnvironment {
 public:
  explicit ChildEnvironment(const std::map<std::string, std::optional<std::string>>& changes) {
    for (char** entry = environ; entry && *entry; ++entry) {
      const std::string text(*entry);
      // Each changed variable is left out here and added below only if it has a value. With A=0,
      // B=2, C=3 and the changes A to "1" and B removed, the child gets C=3 and A=1.
      if (changes.count(text.substr(0, text.find('='))) == 0) entries_.push_back(text);
    }
    for (const auto& [name, value] : changes) {
      if (value) entries_.push_back(name + "=" + *value);
    }
    // Pointers are taken only once `entries_` is complete, because growing the vector can move the
    // strings they point into.
    for (auto& entry : entries_) pointers_.push_back(entry.data());
    pointers_.push_back(nullptr);
  }

  char* const* get() { return pointers_.data(); }

 private:
  std::vector<std::string> entries_;
  std::vector<char*> pointers_;
};

}  // namespace

Process Process::start(const ProcessOptions& options) {
  SpawnSetup setup;
  if (options.inputFromNullDevice) setup.openNullDevice(STDIN_FILENO, O_RDONLY);
  if (!options.inheritOutput) {
    setup.openNullDevice(STDOUT_FILENO, O_WRONLY);
    setup.openNullDevice(STDERR_FILENO, O_WRONLY);
  }
  if (options.newSession) setup.startNewSession();
  ChildEnvironment environment(options.environment);
  Process process;
  process.id_ = setup.spawn(options.program, environment.get());
  return process;
}

Process::Process(Process&& other) noexcept
    : id_(std::exchange(other.id_, -1)),
      handle_(std::exchange(other.handle_, nullptr)),
      exitCode_(std::move(other.exitCode_)) {}

Process& Process::operator=(Process&& other) noexcept {
  id_ = std::exchange(other.id_, -1);
  handle_ = std::exchange(other.handle_, nullptr);
  exitCode_ = std::move(other.exitCode_);
  return *this;
}

// There is nothing to release: `handle_` stays null on these systems.
Process::~Process() = default;

std::optional<std::int64_t> Process::poll() {
  // An ended child can be collected only once, so a known exit code must be answered from memory.
  // An id of 0 or less, as in a moved-from object, would make waitpid watch other children.
  if (exitCode_ || id_ <= 0) return exitCode_;
  int status = 0;
  pid_t ended;
  do {
    // WNOHANG returns 0 at once while the child runs; a call interrupted by a signal is repeated.
    ended = waitpid(static_cast<pid_t>(id_), &status, WNOHANG);
  } while (ended < 0 && errno == EINTR);
  if (ended == 0) return std::nullopt;
  if (ended < 0) throwSystemError(errno, "cannot watch process " + std::to_string(id_));
  if (WIFEXITED(status)) {
    exitCode_ = WEXITSTATUS(status);
  } else if (WIFSIGNALED(status)) {
    // Signal 9 is kept as -9, which no normal exit code (0 to 255) can equal.
    exitCode_ = -static_cast<std::int64_t>(WTERMSIG(status));
  } else {
    return std::nullopt;  // stopped or continued: still alive
  }
  return exitCode_;
}

bool standardOutputsAreTerminals() {
  return isatty(STDOUT_FILENO) == 1 && isatty(STDERR_FILENO) == 1;
}

void ensureOwnerExecutable(const std::filesystem::path& file) {
  namespace fs = std::filesystem;
  const fs::file_status status = fs::status(file);
  // fs::status reports a missing file as a status instead of throwing, so the error is raised
  // here.
  if (!fs::exists(status)) {
    throw fs::filesystem_error("cannot read the permissions of", file,
                               std::make_error_code(std::errc::no_such_file_or_directory));
  }
  const fs::perms current = status.permissions();
  if ((current & fs::perms::owner_exec) == fs::perms::none) {
    // Adding leaves the other bits alone: 0644 becomes 0744.
    fs::permissions(file, fs::perms::owner_exec, fs::perm_options::add);
  }
}

}  // namespace fzw::platform
