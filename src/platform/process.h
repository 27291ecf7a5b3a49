#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>

namespace fzw::platform {

// How a child process is started. Which fields apply depends on the system: POSIX systems read
// the stream and session fields, Windows the console flag.
struct ProcessOptions {
  // The program, named relative to the current working directory ("./FZWEngine").
  std::string program;
  // POSIX: standard input from the null device.
  bool inputFromNullDevice = true;
  // POSIX: standard output and error are the launcher's own when true, the null device when false.
  bool inheritOutput = false;
  // POSIX: the child leads a new session (setsid).
  bool newSession = false;
  // Windows: the child gets no console window (CREATE_NO_WINDOW).
  bool noConsoleWindow = false;
  // How the child's environment differs from the launcher's own, which it inherits otherwise: a
  // value sets the variable, no value removes it. The launcher's own environment never changes,
  // so what is meant for the child alone (a play cookie) reaches no other program.
  std::map<std::string, std::optional<std::string>> environment;
};

// A started child process, watched by polling. The child inherits the environment (with the
// changes of ProcessOptions::environment) and every inheritable descriptor of the launcher.
// Dropping the object neither stops nor waits for it.
class Process {
 public:
  // Starts the child; throws std::system_error when it cannot be started.
  static Process start(const ProcessOptions& options);

  Process(Process&& other) noexcept;
  Process& operator=(Process&& other) noexcept;
  Process(const Process&) = delete;
  Process& operator=(const Process&) = delete;
  ~Process();

  // Asks, without waiting, whether the child has ended: its exit code when it has (on POSIX
  // systems -N when signal N ended it), nothing while it runs. Once ended, keeps the answer.
  std::optional<std::int64_t> poll();

  std::int64_t id() const { return id_; }

 private:
  Process() = default;
  std::int64_t id_ = -1;
  void* handle_ = nullptr;  // Windows process handle
  std::optional<std::int64_t> exitCode_;
};

// True when the launcher's standard output and standard error are both terminals.
bool standardOutputsAreTerminals();

// Adds the owner-execute permission to `file` when it is missing and leaves the other
// permissions alone. Does nothing on Windows. Throws std::filesystem::filesystem_error when the
// permissions cannot be read or changed.
void ensureOwnerExecutable(const std::filesystem::path& file);

// The working directory the process had at start, before anything changed it. Relative
// settings keep naming the same place when they are resolved against it.
const std::filesystem::path& initialWorkingDirectory();

}  // namespace fzw::platform
