/*
 * Starts programs for the end-to-end tests with fork and execve, waits for them, and kills them
 * together with their process group. Strings and pointer arrays are prepared before the fork, so
 * that the child needs no memory allocation before its exec. An exit is handled in two steps: reap
 * notes the status and leaves the zombie in place, and killGroup, which the destructor also calls,
 * removes it. runProgram and runChecked use this for programs that run to their end, collecting
 * their output in a temporary file.
 */
#include "child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <thread>

#include "support/temp_dir.h"

namespace fzw::e2e {

namespace {

// The pointers lead into `texts`, which must therefore outlive them and stay unchanged until the
// exec. The closing null marks the end of the array for execve: two texts give three pointers.
std::vector<char*> pointersTo(std::vector<std::string>& texts) {
  std::vector<char*> pointers;
  for (auto& text : texts) pointers.push_back(text.data());
  pointers.push_back(nullptr);
  return pointers;
}

// Runs in the child between fork and exec: only async-signal-safe calls.
[[noreturn]] void execChild(const char* program, char* const* argv, char* const* envp,
                            const char* workingDirectory, const char* inputFile,
                            const char* outputFile, const char* errorFile,
                            const std::vector<std::pair<int, int>>& passed, pid_t parent) {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  // Had the test died before prctl took effect, no death signal would ever come; a changed parent
  // pid reveals that case.
  if (getppid() != parent) _exit(127);
  // Blocked and ignored signals are inherited through an exec, so both are reset to give the
  // program a normal start.
  sigset_t none;
  sigemptyset(&none);
  sigprocmask(SIG_SETMASK, &none, nullptr);
  for (int number = 1; number < NSIG; ++number) signal(number, SIG_DFL);

  const int nullDevice = open("/dev/null", O_RDWR);
  dup2(inputFile[0] ? open(inputFile, O_RDONLY) : nullDevice, 0);
  // With O_APPEND each write goes to the current end of the file. Output and error may thus name
  // the same file, opened twice, without overwriting each other.
  const int flags = O_WRONLY | O_CREAT | O_APPEND;
  dup2(outputFile[0] ? open(outputFile, flags, 0644) : nullDevice, 1);
  dup2(errorFile[0] ? open(errorFile, flags, 0644) : nullDevice, 2);
  int highest = 2;
  for (const auto& [here, there] : passed) {
    if (here == there) {
      // dup2 onto the same number does nothing and would leave a close-on-exec flag set, so the
      // flag is cleared here. A real dup2 copy starts without it.
      fcntl(here, F_SETFD, 0);
    } else {
      dup2(here, there);
    }
    highest = std::max(highest, there);
  }
  // Closes everything above the highest number in use, so the test's other descriptors there do
  // not leak into the program: with none passed, from 3 upwards.
  syscall(SYS_close_range, highest + 1, ~0U, 0);
  // The child can report a failure only through its exit code: 126 for the working directory, 127
  // when the exec fails or the parent is gone.
  if (workingDirectory[0] && chdir(workingDirectory) != 0) _exit(126);
  execve(program, argv, envp);
  _exit(127);
}

// execve needs a path: a bare name is looked up in the PATH of the child's environment.
std::string resolveProgram(const std::string& name, const Environment& environment) {
  if (name.find('/') != std::string::npos) return name;
  const std::string* path = environment.find("PATH");
  std::string folders = path ? *path : "/usr/local/bin:/usr/bin:/bin";
  std::size_t start = 0;
  while (start <= folders.size()) {
    // A missing ':' gives npos, which is cut to the length. For "/a:/bin" the pieces are 0 to 2
    // and 3 to 7; then start is 8 and the loop ends.
    std::size_t end = std::min(folders.find(':', start), folders.size());
    std::filesystem::path candidate =
        std::filesystem::path(folders.substr(start, end - start)) / name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate.string();
    start = end + 1;
  }
  throw std::runtime_error("program not found: " + name);
}

}  // namespace

ChildProcess::ChildProcess(const ProcessOptions& options) {
  if (options.arguments.empty()) throw std::invalid_argument("no program to start");
  std::vector<std::string> arguments = options.arguments;
  // Resolved before the fork, so that an unknown program is an exception in the test and not an
  // exit code.
  arguments[0] = resolveProgram(arguments[0], options.environment);
  std::vector<std::string> environment = options.environment.entries();
  auto argv = pointersTo(arguments);
  auto envp = pointersTo(environment);
  const std::string workingDirectory = options.workingDirectory.string();
  const std::string inputFile = options.inputFile.string();
  const std::string outputFile = options.outputFile.string();
  const std::string errorFile = options.errorFile.string();
  // Taken before the fork, as the child compares it with its own parent's pid.
  const pid_t parent = getpid();

  pid_ = fork();
  if (pid_ < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid_ == 0) {
    execChild(arguments[0].c_str(), argv.data(), envp.data(), workingDirectory.c_str(),
              inputFile.c_str(), outputFile.c_str(), errorFile.c_str(), options.passedDescriptors,
              parent);
  }
  // Also set here, so that a kill right after the constructor reaches the group.
  setpgid(pid_, pid_);
}

ChildProcess::~ChildProcess() {
  killGroup();
}

// Notes the exit without reaping: the zombie keeps the pid, and with it the process group id,
// from being reused, so that killGroup can never reach a stranger's group.
bool ChildProcess::reap(bool block) {
  if (status_) return true;
  // Zeroed because a non-blocking waitid also returns 0 when the child is still running; si_pid
  // then stays 0 and the check below tells the cases apart.
  siginfo_t info{};
  int result;
  do {
    result =
        waitid(P_PID, static_cast<id_t>(pid_), &info, WEXITED | WNOWAIT | (block ? 0 : WNOHANG));
  } while (result < 0 && errno == EINTR);
  if (result != 0 || info.si_pid != pid_) return false;
  // An exit with code 3 gives 3, an end by SIGKILL gives -9.
  status_ = info.si_code == CLD_EXITED ? info.si_status : -info.si_status;
  return true;
}

bool ChildProcess::running() {
  return !reap(false);
}

std::optional<int> ChildProcess::waitForExit(std::chrono::milliseconds timeout) {
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  // The child is looked at before the clock, so even a time-out of zero returns the status of one
  // that has already ended.
  while (!reap(false)) {
    if (std::chrono::steady_clock::now() >= deadline) return std::nullopt;
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status_;
}

void ChildProcess::signal(int number) {
  // Until killGroup has reaped the child, its pid cannot be reused, so the signal cannot hit
  // another process.
  if (!reaped_) ::kill(pid_, number);
}

int ChildProcess::killGroup() {
  if (!reaped_) {
    // The group may outlive its leader (the game engine started by the launcher stays in it).
    ::killpg(pid_, SIGKILL);
    // Reads the status before the waitpid below, which discards it along with the zombie. A child
    // that ended earlier keeps its own status, and a repeated call returns the stored one.
    reap(true);
    while (waitpid(pid_, nullptr, 0) < 0 && errno == EINTR) {
    }
    reaped_ = true;
  }
  return *status_;
}

ProgramResult runProgram(const std::vector<std::string>& arguments, std::chrono::seconds timeout,
                         const Environment& environment,
                         const std::filesystem::path& workingDirectory) {
  // Declared before the child, so that it is destroyed after it: the group is killed while the
  // folder still exists.
  test::TempDir folder("fzw-e2e-run-");
  ProcessOptions options;
  options.arguments = arguments;
  options.environment = environment;
  options.workingDirectory = workingDirectory;
  options.outputFile = folder / "output";
  options.errorFile = options.outputFile;
  ChildProcess child(options);
  auto status = child.waitForExit(timeout);
  if (!status) {
    child.killGroup();
    throw std::runtime_error(arguments[0] + " ran longer than " + std::to_string(timeout.count()) +
                             " s");
  }
  ProgramResult result;
  result.status = *status;
  std::error_code ignored;
  // The error_code overload reports a failed lookup as false instead of throwing; the output then
  // stays empty.
  if (std::filesystem::exists(options.outputFile, ignored)) {
    result.output = test::readFile(options.outputFile);
  }
  return result;
}

std::string runChecked(const std::vector<std::string>& arguments, std::chrono::seconds timeout,
                       const Environment& environment,
                       const std::filesystem::path& workingDirectory) {
  ProgramResult result = runProgram(arguments, timeout, environment, workingDirectory);
  // An end by a signal is a negative status and so counts as a failure too.
  if (result.status != 0) {
    std::string command;
    for (const auto& argument : arguments) command += argument + " ";
    throw std::runtime_error(command + "failed with status " + std::to_string(result.status) +
                             ":\n" + result.output);
  }
  return result.output;
}

}  // namespace fzw::e2e
