// One patch run as the launcher makes it, against the hosts and game folder named by the
// environment (FIZZWICK_*_HOST, PATCHER_BASE, SSL_CERT_FILE). With --transfers-http2 the run's
// downloads offer HTTP/2 as well. Prints key=value lines:
//   build_seconds  building the run: mirror list, manifest and every HEAD request
//   head_pass_seconds  from the "checking" status (the manifest is in) to the end of building:
//                  the files made and the HEAD pass
//   run_seconds    the update of every file by the worker pool
//   manifest_to_end_seconds  from the manifest request to the end of the run
//   files, files_done, downloaded_bytes
//   rss_start_kib, rss_before_run_kib, rss_after_run_kib, peak_rss_kib   resident memory before
//                  the run is built, before it runs, after it, and the peak of the process
//   build_cpu_seconds  processor time this process spent building the run (all its threads)
//   build_machine_busy  the share of the machine's processors busy while the run was built (0-1),
//                  whoever kept them busy: near 1, the HEAD pass waits on processors, not on the
//                  network

#include <sys/resource.h>

#include <chrono>
#include <fstream>
#include <iostream>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

#include "core/launcher_queues.h"
#include "core/settings.h"
#include "core/texts.h"
#include "patcher/patcher.h"

namespace {

long residentKib() {
  std::ifstream status("/proc/self/status");
  for (std::string line; std::getline(status, line);) {
    if (line.rfind("VmRSS:", 0) == 0) return std::stol(line.substr(6));
  }
  return -1;
}

long peakResidentKib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

double processorSeconds() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  const auto seconds = [](const timeval& t) { return t.tv_sec + t.tv_usec / 1e6; };
  return seconds(usage.ru_utime) + seconds(usage.ru_stime);
}

// The machine's processor time so far, busy and in all, in clock ticks (the first line of
// /proc/stat: user nice system idle iowait irq softirq steal ...).
struct MachineTicks {
  double busy = 0;
  double total = 0;
};

MachineTicks machineTicks() {
  std::ifstream stat("/proc/stat");
  std::string cpu;
  stat >> cpu;
  MachineTicks ticks;
  double value = 0;
  for (int field = 0; field < 8 && stat >> value; ++field) {
    ticks.total += value;
    if (field != 3 && field != 4) ticks.busy += value;  // idle and iowait are not busy
  }
  return ticks;
}

double busyShare(const MachineTicks& start, const MachineTicks& end) {
  const double total = end.total - start.total;
  return total > 0 ? (end.busy - start.busy) / total : 0;
}

using Clock = std::chrono::steady_clock;

double secondsSince(Clock::time_point start, Clock::time_point end = Clock::now()) {
  return std::chrono::duration<double>(end - start).count();
}

// Stands in for the window: takes the run's messages as they come and notes when the status
// texts that open the manifest request and the HEAD pass arrive.
class StatusClock {
 public:
  explicit StatusClock(fzw::LauncherToGuiQueue& output)
      : output_(output), reader_([this] { read(); }) {}
  ~StatusClock() {
    output_.put(fzw::LauncherMessage::bare(fzw::LAUNCHER_EXIT));
    reader_.join();
  }
  std::optional<Clock::time_point> when(const std::string& status) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (status == fzw::texts::GUI_FetchingManifest) return manifest_;
    return checking_;
  }

 private:
  void read() {
    for (;;) {
      const fzw::LauncherMessage message = output_.get();
      if (message.code == fzw::LAUNCHER_EXIT) return;
      if (message.code != fzw::LAUNCHER_STATUS) continue;
      std::lock_guard<std::mutex> lock(mutex_);
      const std::string text = message.textAt(0);
      if (text == fzw::texts::GUI_FetchingManifest) manifest_ = Clock::now();
      if (text == fzw::texts::GUI_CheckingForUpdates) checking_ = Clock::now();
    }
  }

  fzw::LauncherToGuiQueue& output_;
  std::mutex mutex_;
  std::optional<Clock::time_point> manifest_;
  std::optional<Clock::time_point> checking_;
  std::thread reader_;
};

}  // namespace

int main(int argc, char** argv) {
  fzw::PatcherOptions options;
  for (int i = 1; i < argc; ++i) {
    if (std::string(argv[i]) == "--transfers-http2") {
      options.transfersHttp2 = true;
    } else {
      std::cerr << "usage: " << argv[0] << " [--transfers-http2]\n";
      return 2;
    }
  }
  fzw::installSettings(fzw::computeSettings(fzw::SettingsInputs::fromProcess()));
  // The window drains the queue as it goes; here a thread stands in for it.
  fzw::LauncherToGuiQueue output;
  StatusClock statuses(output);
  const long atStart = residentKib();
  const double processorAtStart = processorSeconds();
  const MachineTicks machineAtStart = machineTicks();
  const auto buildStart = Clock::now();
  fzw::Patcher patcher(output, options);
  const auto buildEnd = Clock::now();
  const double buildProcessor = processorSeconds() - processorAtStart;
  const double buildBusy = busyShare(machineAtStart, machineTicks());
  const long before = residentKib();
  patcher.run();
  const auto runEnd = Clock::now();
  const long after = residentKib();
  std::uint64_t downloaded = 0;
  for (const auto& file : patcher.files()) downloaded += file->downloaded();
  const auto manifestStart = statuses.when(fzw::texts::GUI_FetchingManifest).value_or(buildStart);
  const auto checking = statuses.when(fzw::texts::GUI_CheckingForUpdates).value_or(buildStart);
  std::cout << "build_seconds=" << secondsSince(buildStart, buildEnd)
            << "\nhead_pass_seconds=" << secondsSince(checking, buildEnd)
            << "\nrun_seconds=" << secondsSince(buildEnd, runEnd)
            << "\nmanifest_to_end_seconds=" << secondsSince(manifestStart, runEnd)
            << "\nfiles=" << patcher.files().size() << "\nfiles_done=" << patcher.filesDone()
            << "\ndownloaded_bytes=" << downloaded << "\nrss_start_kib=" << atStart
            << "\nrss_before_run_kib=" << before << "\nrss_after_run_kib=" << after
            << "\npeak_rss_kib=" << peakResidentKib() << "\nbuild_cpu_seconds=" << buildProcessor
            << "\nbuild_machine_busy=" << buildBusy << "\n";
  patcher.deleteRun();
  return patcher.filesDone() == patcher.files().size() ? 0 : 1;
}
