// Starts a program on the X display named by DISPLAY and measures, from just before exec, the
// time until its first top-level window of at least 900 x 680 pixels is mapped, and its
// resident memory one second later (VmRSS and the peak VmHWM), and the CPU time it had used when
// the window was mapped. Prints "ms rss_kib hwm_kib cpu_ms", then ends the program. The program's
// own output is discarded.
#include <X11/Xlib.h>
#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>

namespace {

long statusKib(pid_t pid, const std::string& field) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind(field + ":", 0) == 0)
      return std::strtol(line.c_str() + field.size() + 1, nullptr, 10);
  }
  return -1;
}

// CPU time of every thread of the process so far, in milliseconds: unlike the time to the
// mapped window, it hardly moves when other work on the machine competes for the processors.
long long cpuMs(pid_t pid) {
  const std::filesystem::path tasks = "/proc/" + std::to_string(pid) + "/task";
  long long nanoseconds = 0;
  std::error_code error;
  for (const auto& task : std::filesystem::directory_iterator(tasks, error)) {
    std::ifstream schedstat(task.path() / "schedstat");
    long long onCpu = 0;
    if (schedstat >> onCpu) nanoseconds += onCpu;
  }
  return nanoseconds / 1000000;
}

bool isLauncherSized(Display* display, Window window) {
  XWindowAttributes attributes;
  if (!XGetWindowAttributes(display, window, &attributes)) return false;
  return attributes.width >= 900 && attributes.height >= 680;
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::fprintf(stderr, "usage: %s PROGRAM [ARGUMENTS...]\n", argv[0]);
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "cannot open the display\n");
    return 2;
  }
  // Without a window manager every top-level window is a child of the root: its mapping shows
  // on the root's substructure.
  XSelectInput(display, DefaultRootWindow(display), SubstructureNotifyMask);
  XSync(display, False);

  const auto started = std::chrono::steady_clock::now();
  const pid_t child = fork();
  if (child == 0) {
    // The program's own output would mix with the figures.
    const int nowhere = open("/dev/null", O_WRONLY);
    dup2(nowhere, STDOUT_FILENO);
    dup2(nowhere, STDERR_FILENO);
    execvp(argv[1], argv + 1);
    _exit(127);
  }
  const auto deadline = started + std::chrono::seconds(60);
  long long mappedMs = -1;
  long long cpuAtMapMs = -1;
  while (mappedMs < 0 && std::chrono::steady_clock::now() < deadline) {
    if (!XPending(display)) {
      int status = 0;
      if (waitpid(child, &status, WNOHANG) == child) {
        std::fprintf(stderr, "%s ended before mapping a window\n", argv[1]);
        return 1;
      }
      std::this_thread::sleep_for(std::chrono::microseconds(200));
      continue;
    }
    XEvent event;
    XNextEvent(display, &event);
    if (event.type == MapNotify && isLauncherSized(display, event.xmap.window)) {
      mappedMs = std::chrono::duration_cast<std::chrono::milliseconds>(
                     std::chrono::steady_clock::now() - started)
                     .count();
      cpuAtMapMs = cpuMs(child);
    }
  }
  if (mappedMs < 0) {
    kill(child, SIGKILL);
    waitpid(child, nullptr, 0);
    std::fprintf(stderr, "no window mapped within 60 s\n");
    return 1;
  }
  // Memory once the start's work has settled.
  std::this_thread::sleep_for(std::chrono::seconds(1));
  const long rss = statusKib(child, "VmRSS");
  const long hwm = statusKib(child, "VmHWM");
  kill(child, SIGTERM);
  int status = 0;
  if (waitpid(child, &status, 0) != child) return 1;
  std::printf("%lld %ld %ld %lld\n", mappedMs, rss, hwm, cpuAtMapMs);
  XCloseDisplay(display);
  return 0;
}
